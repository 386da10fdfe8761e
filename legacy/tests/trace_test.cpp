// The trace in "c:\buswatch.log": on only when the file exists at load;
// the library's own lines with the thread prefix and hexadecimal numbers,
// the bus client's and the board's lines among them; nothing written once
// the process detach has closed it.
#include <gmock/gmock.h>

#include <cctype>

#include <sstream>
#include <string>
#include <vector>

#include "legacy_fixture.h"

namespace {

using namespace legacytest;

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream is(s);
    for (std::string l; std::getline(is, l);)
        v.push_back(l);
    return v;
}

// The lines that the library writes itself (with the thread prefix).
std::vector<std::string> ownLines(const std::string& s) {
    std::vector<std::string> v;
    for (const std::string& l : lines(s))
        if (!l.empty() && l[0] == '[')
            v.push_back(l);
    return v;
}

std::string prefix() {
    std::ostringstream os;
    os << '[' << std::hex << GetCurrentThreadId() << "] ";
    return os.str();
}

class Traced : public LegacyTest {
protected:
    bool traceAtLoad() const override { return true; }
};

TEST_F(Traced, CallsWriteTheirNamesResultsAndTheClientsLines) {
    const std::string p = prefix();
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    USHORT c = 5;
    ASSERT_EQ(0, api.TvOutput(701, -1, "*IDN?", &c));
    EXPECT_EQ(556, api.TvOutput(650, -1, "*IDN?", &c));
    char buf[64];
    c = sizeof buf;
    ASSERT_EQ(0, api.TvEnter(701, -1, buf, &c));
    ASSERT_EQ(0, api.TvLAG(0, 0));
    ASSERT_EQ(0, api.TvTAG(0, 0));
    ASSERT_EQ(0, api.TvSetBoard(0));
    LONG l = 3;
    ASSERT_EQ(0, api.TvOutputLong(702, -1, "ABC", &l));
    USHORT w = 1;
    ASSERT_EQ(0, api.TvStatus(&w));

    const std::string text = traceText();
    EXPECT_THAT(ownLines(text), ::testing::ElementsAre(
                                    p + "proc_attach", p + "TvInit", p + "stat=good () 0", p + "=0",
                                    p + "TvOutput", p + "=0", p + "TvOutput", p + "=10", p + "TvEnter ...",
                                    p + "...done", p + "TvLag", p + "TvTAG", p + "TvOutput", p + "TvStatus"));
    // The file is binary: lines end with a line feed alone.
    EXPECT_EQ(std::string::npos, text.find('\r'));
    // The client's lines between the library's own.
    const std::vector<std::string> all = lines(text);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(p + "stat=good () 0", all[2]);
    EXPECT_EQ("gc open size=24 type=0x9 ifConfig= fSc=1 iPa=0 fSa=0 iSa=0", all[3]);
    // The bus state selector writes the lines and the flags.
    const std::string last = all[all.size() - 2] + "\n" + all.back();
    EXPECT_THAT(last, ::testing::MatchesRegex("lines\\(1\\)=[0-9a-f]+\nstat\\(1\\)=[0-9a-f]+"));
}

// The fields after "gc <kind> " of the client's lines of one kind, cut to
// their first n words: the parts of a transfer ("cwr": length and last
// flag) and the reads ("crr": the room asked for; "crd": the bytes got).
std::vector<std::string> clientLines(const std::string& text, const std::string& kind, int n) {
    std::vector<std::string> v;
    for (const std::string& l : lines(text)) {
        if (l.rfind("gc " + kind + " ", 0) != 0)
            continue;
        std::istringstream is(l.substr(4 + kind.size()));
        std::string w, out;
        for (int i = 0; i < n && is >> w; ++i)
            out += (i ? " " : "") + w;
        if (!out.empty() && (std::isdigit(static_cast<unsigned char>(out[0])) || kind == "crr"))
            v.push_back(out);
    }
    return v;
}

// A file goes out in transactions of 512 bytes, the slot's terminator only
// after the last part; one comes in with reads of 512 bytes until a
// shorter one.
TEST_F(Traced, FileTransfersGoInTransactionsOf512Bytes) {
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    std::string s(1300, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + i % 26);
    writeFile(host("out.dat"), s);
    size_t cBefore = traceText().size();
    ASSERT_EQ(0, api.TvOutFile(702, -1, "c:\\out.dat"));
    std::string text = traceText().substr(cBefore);
    EXPECT_THAT(clientLines(text, "cwr", 2), ::testing::ElementsAre("512 1", "512 1", "276 0", "1 1"));
    // One message: neither a terminator byte nor END before the last part.
    EXPECT_THAT(instrument(2).messages(), ::testing::ElementsAre(s + "\n"));

    instrument(2).queueOutput(s, true);
    cBefore = traceText().size();
    ASSERT_EQ(0, api.TvEntFile(702, -1, "c:\\in.dat"));
    text = traceText().substr(cBefore);
    EXPECT_THAT(clientLines(text, "crr", 1), ::testing::ElementsAre("max=512", "max=512", "max=512"));
    EXPECT_THAT(clientLines(text, "crd", 1), ::testing::ElementsAre("512", "512", "276"));
    EXPECT_EQ(s, fileText(host("in.dat")));
}

TEST_F(Traced, TheCreatorsFailureIsTracedInDecimal) {
    const std::string p = prefix();
    ASSERT_EQ(0, api.TvSetBoard(4));
    EXPECT_EQ(7, api.TvInitDevice(0));
    EXPECT_THAT(
        ownLines(traceText()),
        ::testing::ElementsAre(p + "proc_attach", p + "TvInitDevice",
                               p + "stat=fail (gu_c) 867, stat=fail (gu_c) 835, stat=fail (can't open) 2"));
}

TEST_F(Traced, EntryNotificationsAndTheDetachThatEndsTheTrace) {
    const std::string p = prefix();
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    EXPECT_TRUE(api.DllMain(reinterpret_cast<HINSTANCE>(h), DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(api.DllMain(reinterpret_cast<HINSTANCE>(h), DLL_THREAD_DETACH, nullptr));
    EXPECT_TRUE(api.DllMain(reinterpret_cast<HINSTANCE>(h), 0x1F, nullptr));
    EXPECT_TRUE(api.DllMain(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr));
    const std::string text = traceText();
    const std::vector<std::string> own = ownLines(text);
    ASSERT_GE(own.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(own.end() - 4, own.end()),
                ::testing::ElementsAre(p + "thr_att", p + "thr_det", p + "default 1f", p + "proc_detach ()"));
    // The board and its client forgot the stream: the calls work on and
    // write nothing.
    EXPECT_EQ(0, api.TvClear(701));
    USHORT c = 5;
    EXPECT_EQ(0, api.TvOutput(701, -1, "*RST;", &c));
    EXPECT_EQ(text, traceText());
}

using Untraced = LegacyTest;

TEST_F(Untraced, AFileMadeAfterTheLoadStaysEmpty) {
    writeFile(host("buswatch.log"), "");
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    EXPECT_EQ(32, api.TvClear(650));
    EXPECT_TRUE(api.DllMain(reinterpret_cast<HINSTANCE>(h), DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ("", traceText());
}

}  // namespace
