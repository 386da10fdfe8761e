// Transfers through the bus client on the simulated PC: parts of a write,
// the tail, command bytes and the last-addressed rule, reads in answers of
// up to 512 bytes and their end reasons.
#include <gmock/gmock.h>

#include "bus.h"
#include "client_fixture.h"
#include "command_staller.h"

namespace clienttest {
namespace {

using qvwin32::Call;
using ::testing::ElementsAre;

// Trace lines that begin with prefix.
std::vector<std::string> traceLines(const std::ostringstream& os, const std::string& prefix) {
    // Splits the whole trace text into lines; rfind(prefix, 0) == 0 keeps only lines that start
    // with the prefix, so the prefix "gc c" matches both "gc cmd" and "gc cwr" lines.
    std::vector<std::string> v;
    std::istringstream is(os.str());
    for (std::string l; std::getline(is, l);)
        if (l.rfind(prefix, 0) == 0)
            v.push_back(l);
    return v;
}

// Part lines: "<length> <last>".
std::vector<std::string> parts(const std::ostringstream& os) {
    std::vector<std::string> v;
    for (const std::string& l : traceLines(os, "gc c")) {
        std::istringstream is(l);
        std::string gc, kind, len, last;
        is >> gc >> kind >> len >> last;
        // A part line reads "gc <kind> <length> <last> ...", so "gc cmd 3 1 2:5 616263" gives "3
        // 1". Lines of other kinds, and lines whose third word is not a number, are dropped. A
        // line with too few words leaves len empty. Its len[0] is then the string's terminating
        // NUL, which fails isdigit.
        if ((kind == "cmd" || kind == "cwr") && std::isdigit(static_cast<unsigned char>(len[0])))
            v.push_back(len + " " + last);
    }
    return v;
}

// Data bytes that reached the bus with EOI, by position.
std::vector<size_t> eoiPositions() {
    std::vector<size_t> v;
    size_t i = 0;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(0).bus->log()) {
        // Entries that are not bytes, and command bytes sent with ATN, are skipped without
        // advancing i. The positions therefore index the data stream alone: 513 data bytes with
        // END on the last one give 512.
        if (e.kind != qvhw::BusLogEntry::BYTE || e.atn)
            continue;
        if (e.eoi)
            v.push_back(i);
        ++i;
    }
    return v;
}

class Transfer : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // Each test gets a new Board after the base fixture's setup, so its transaction count
        // starts at 0.
        bd = std::make_unique<Board>();
    }
    // Board talker, instrument 1 listener.
    void talkTo1() {
        const uint8_t mpb[] = {0x40, 0x3F, 0x21};
        ASSERT_EQ(3u, (*bd)->cmd(mpb, 3, c_tmo));
        // The addressing commands are removed from the bus log and the trace. busData,
        // eoiPositions and parts then see only what the test itself sends.
        clearBusLog();
        bd->trace.str("");
    }
    void listenTo1() {
        const uint8_t mpb[] = {0x3F, 0x20, 0x41};
        ASSERT_EQ(3u, (*bd)->cmd(mpb, 3, c_tmo));
        // Only the trace is cleared here; the bus log keeps the addressing bytes.
        bd->trace.str("");
    }
    std::unique_ptr<Board> bd;
};

TEST_F(Transfer, WriteOfOneFullPartAndOfOneByteMore) {
    talkTo1();
    GpibTermOut to;
    to.fEnd(true);
    std::string s(513, 'a');
    // Exactly 512 bytes go as one part marked last, with END on data byte 511.
    EXPECT_EQ(512u, (*bd)->wrt(s.data(), 512, c_tmo, &to));
    EXPECT_THAT(parts(bd->trace), ElementsAre("512 1"));
    EXPECT_THAT(eoiPositions(), ElementsAre(511u));

    bd->trace.str("");
    clearBusLog();
    // 513 bytes split into a full 512-byte part that is not last and a 1-byte last part. END goes
    // only on the 513th byte, position 512.
    EXPECT_EQ(513u, (*bd)->wrt(s.data(), 513, c_tmo, &to));
    EXPECT_TRUE((*bd)->isGood());
    EXPECT_THAT(parts(bd->trace), ElementsAre("512 0", "1 1"));
    EXPECT_THAT(eoiPositions(), ElementsAre(512u));
    EXPECT_EQ(513u, busData().size());
}

TEST_F(Transfer, WriteWithATailSendsTheTailAsItsOwnLastPart) {
    talkTo1();
    GpibTermOut to;
    to.fEnd(true);
    // Ten data bytes plus a one-byte tail report 11 and go as two parts. Only the tail carries
    // END, at position 10.
    EXPECT_EQ(11u, (*bd)->wrtWithTail("0123456789", 10, "\n", 1, c_tmo, &to));
    EXPECT_THAT(parts(bd->trace), ElementsAre("10 0", "1 1"));
    EXPECT_EQ("0123456789\n", busData());
    EXPECT_THAT(eoiPositions(), ElementsAre(10u));
    EXPECT_THAT(instrument(0, 1).messages(), ElementsAre("0123456789\n"));

    bd->trace.str("");
    // With no data, the tail alone is the single, last part.
    EXPECT_EQ(1u, (*bd)->wrtWithTail(nullptr, 0, "\n", 1, c_tmo, &to));
    EXPECT_THAT(parts(bd->trace), ElementsAre("1 1"));

    // Nothing to send: no request, and the status of the previous
    // operation stays.
    (*bd)->ist(true);
    // Counts are reset after ist, so only the three empty calls below are checked for
    // DeviceIoControl requests. E_CAP is the status the ist call left.
    qvwin32::resetCallCounts();
    EXPECT_EQ(0u, (*bd)->wrtWithTail(nullptr, 0, nullptr, 0, c_tmo, &to));
    // A zero length sends nothing even when the buffer pointer is not null.
    EXPECT_EQ(0u, (*bd)->wrt("x", 0, c_tmo, &to));
    EXPECT_EQ(0u, (*bd)->cmd("x", 0, c_tmo));
    EXPECT_EQ(0u, qvwin32::callCount(Call::DeviceIoControl));
    EXPECT_TRUE((*bd)->isErr(E_CAP));
}

TEST_F(Transfer, PartLinesTellCommandsFromWritesWithTermination) {
    talkTo1();
    (*bd)->wrt("abc", 3, Time(2, 5), nullptr);
    GpibTermOut to;
    to.fEnd(true).chEos(0x0A);
    (*bd)->wrt("abcde", 5, Time(2, 5), &to);
    // Each write adds its part line and one further "gc c" line, so the part lines are v[0] and
    // v[2].
    std::vector<std::string> v = traceLines(bd->trace, "gc c");
    ASSERT_EQ(4u, v.size());
    // A write without termination settings is traced with kind cmd, as a command is. One with
    // settings is traced as cwr, with the settings listed. Time(2, 5) shows as 2:5, and the data
    // follows in hex.
    EXPECT_EQ("gc cmd 3 1 2:5 616263", v[0]);
    EXPECT_EQ("gc cwr 5 1 2:5  chEos=10 fEnd=1 fEoiEos=0 fEos7=0 fHighSpeed=0 61626364.65", v[2]);
}

TEST_F(Transfer, TransactionsAfterOpenNumberFromOne) {
    EXPECT_EQ(0u, (*bd)->iTrans());
    talkTo1();
    // The three addressing bytes of talkTo1 count as one transaction, and the write counts as the
    // next.
    EXPECT_EQ(1u, (*bd)->iTrans());
    (*bd)->wrt("x", 1, c_tmo, nullptr);
    EXPECT_EQ(2u, (*bd)->iTrans());
}

TEST_F(Transfer, LastAddressedFollowsListenAndTalkAddresses) {
    struct Case {
        std::vector<uint8_t> cmd;
        int32_t expected;
    } cases[] = {
        {{0x3F, 0x40, 0x25}, 5},  // UNL, MTA own, MLA 5
        {{0x3F, 0x5F}, 31},       // UNL, UNT
        {{0x3F, 0x20, 0x47}, 7},  // UNL, MLA own, MTA 7
        {{0x40, 0x20}, 7},        // own addresses only: unchanged
        {{0x14, 0x61, 0x22}, 2},  // DCL, MSA 1, MLA 2
    };
    // The cases run in order on one board, so each expects the value the previous ones left. The
    // fourth case, with the board's own addresses only, keeps 7 from the third.
    for (const Case& c : cases) {
        EXPECT_EQ(c.cmd.size(), (*bd)->cmd(c.cmd.data(), uint32_t(c.cmd.size()), c_tmo));
        EXPECT_EQ(c.expected, (*bd)->lastAddressed());
    }
    (*bd)->close().open(true, BusAddr(0));
    EXPECT_EQ(-1, (*bd)->lastAddressed());
}

// Only the bytes the transfer reports as gone count: the listen addresses
// after them never reached the devices.
TEST_F(Transfer, LastAddressedComesFromTheBytesTransferredBeforeATimeOut) {
    const uint8_t mpb[] = {0x3F, 0x40, 0x25, 0x27, 0x29, 0x2B};  // UNL, MTA own, MLA 5, 7, 9, 11
    // Only the first three command bytes reach the bus while the staller is in place, so the
    // command times out after Time(0, 300000000).
    qvtest::CommandStaller staller(*qvsim::machine().card(0).bus, 3);
    clearBusLog();
    const uint32_t k = (*bd)->cmd(mpb, sizeof mpb, Time(0, 300000000));
    EXPECT_TRUE((*bd)->isErr(E_TMO));
    EXPECT_THAT(busCommands(), ElementsAre(0x3F, 0x40, 0x25));
    // The controller counts the byte it handed to the chip as well.
    ASSERT_EQ(4u, k);
    // k = 4 counts UNL, MTA, MLA 5 and MLA 7. MLA 7 is the last listen address within those bytes,
    // so the result is 7, not 11.
    EXPECT_EQ(7, (*bd)->lastAddressed());
}

TEST_F(Transfer, ReadOf600FromA1000ByteTalkerComesIn512And88) {
    std::string out(1000, '\0');
    // The bytes cycle through A to Z, so a byte at the wrong place shows up in the comparison.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char('A' + i % 26);
    instrument(0, 1).queueOutput(out, true);
    listenTo1();
    std::vector<char> buf(600);
    char chEnd = '?';
    // 600 bytes are asked for. The client reads in answers of at most 512 bytes, so 512 come, then
    // 88. chEnd ' ' means the count ran out before END.
    EXPECT_EQ(600u, (*bd)->rd(buf.data(), 600, c_tmo, GpibTermIn(), &chEnd));
    EXPECT_TRUE((*bd)->isGood());
    EXPECT_EQ(' ', chEnd);
    EXPECT_EQ(out.substr(0, 600), std::string(buf.data(), 600));
    std::vector<std::string> v = traceLines(bd->trace, "gc buf size ");
    EXPECT_THAT(v, ElementsAre("gc buf size 512", "gc buf size 88"));
    v = traceLines(bd->trace, "gc crd ");
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ(0u, v[0].rfind("gc crd 512 ", 0));
    EXPECT_EQ(0u, v[1].rfind("gc crd 88 ", 0));

    // The rest with END.
    EXPECT_EQ(400u, (*bd)->rd(buf.data(), 600, c_tmo, GpibTermIn(), &chEnd));
    EXPECT_EQ('E', chEnd);
    EXPECT_EQ(out.substr(600), std::string(buf.data(), 400));
}

TEST_F(Transfer, EndReasons) {
    GpibTermIn eos;
    eos.cEos(1).chEos(0, '\n');
    struct Case {
        std::string out;
        bool eoi;
        uint32_t expected;
        char end;
    } cases[] = {
        {"abc", true, 3, 'E'},
        {"ab\ncdefgh", false, 3, 'e'},
        {std::string(20, 'x'), false, 10, ' '},
    };
    listenTo1();
    // Each case empties the instrument's queue first. With a 10-byte buffer, "abc" with EOI gives
    // 3 and 'E'. "ab\ncdefgh" without EOI stops after the EOS byte, giving 3 and 'e'. Twenty bytes
    // with neither fill the buffer, giving 10 and ' '.
    for (const Case& c : cases) {
        instrument(0, 1).clearOutput();
        instrument(0, 1).queueOutput(c.out, c.eoi);
        char buf[10];
        char chEnd = '?';
        EXPECT_EQ(c.expected, (*bd)->rd(buf, 10, c_tmo, eos, &chEnd)) << c.out;
        EXPECT_TRUE((*bd)->isGood()) << c.out;
        EXPECT_EQ(c.end, chEnd) << c.out;
    }
}

TEST_F(Transfer, ReadOfNothingTakesOneAnswer) {
    listenTo1();
    char chEnd = '?';
    // A zero-length read still makes one request, with a buffer size of 0.
    EXPECT_EQ(0u, (*bd)->rd(nullptr, 0, c_tmo, GpibTermIn(), &chEnd));
    EXPECT_TRUE((*bd)->isGood());
    EXPECT_EQ(' ', chEnd);
    EXPECT_THAT(traceLines(bd->trace, "gc buf size "), ElementsAre("gc buf size 0"));
}

TEST_F(Transfer, ReadThatTimesOutKeepsTheBytesAndTheEndReason) {
    instrument(0, 1).queueOutput("abcde", false);
    listenTo1();
    char buf[10];
    char chEnd = '?';
    uint64_t t0 = qvsim::machine().nowNs();
    // Five bytes without END arrive, so the read waits for the whole second of Time(1, 0) and
    // returns what it got.
    EXPECT_EQ(5u, (*bd)->rd(buf, 10, Time(1, 0), GpibTermIn(), &chEnd));
    EXPECT_GE(qvsim::machine().nowNs() - t0, 1000000000u);
    EXPECT_EQ(Failable::E_FAIL, (*bd)->eStat());
    EXPECT_STREQ("bus error no", (*bd)->szErr());
    EXPECT_TRUE((*bd)->isErr(E_TMO));
    // On a timeout chEnd is left as the caller set it.
    EXPECT_EQ('?', chEnd);
    EXPECT_EQ("abcde", std::string(buf, 5));
}

TEST_F(Transfer, WriteToNobodyTimesOut) {
    const uint8_t mpb[] = {0x40, 0x3F, 0x29};  // listener 9: nobody there
    ASSERT_EQ(3u, (*bd)->cmd(mpb, 3, c_tmo));
    // The controller counts the byte it handed to the chip.
    EXPECT_LE((*bd)->wrt("abc", 3, Time(1, 0), nullptr), 1u);
    EXPECT_TRUE((*bd)->isErr(E_TMO));
    // Nothing addressed as listener takes the data, so no data byte appears in the bus log.
    EXPECT_EQ("", busData());
}

}  // namespace
}  // namespace clienttest
