// The call log: the tick prefix of its lines, repeat folding, the log
// file's lifetime and path, and the line formats with their sticky number
// base.
#include "calllog.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bare_machine.h"
#include "callline.h"
#include "win32sim.h"

namespace fs = std::filesystem;

namespace {

// One millisecond in the units that runUntil takes: at(42) runs the clock to 42 * 1000000, after
// which GetTickCount reads 42.
constexpr uint64_t kMs = 1000000;

// Reads in binary mode, so the \r\n line ends that the log writes stay in the text compared.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test boots a fresh bare machine rooted at its own temporary folder, with USERPROFILE set to
// C:\Users\qv; TearDown clears injected faults so that a fault one test left unused cannot strike
// the next.
class CallLogTest : public ::testing::Test {
protected:
    void SetUp() override { apitest::bootBareMachine(tmp.path(), "C:\\Users\\qv"); }
    void TearDown() override { qvwin32::clearFaults(); }
    // The time is absolute, not an offset: at(3) after at(2) advances the clock by one
    // millisecond.
    static void at(uint64_t ms) { qvsim::machine().runUntil(ms * kMs); }
    // Guest drive paths map below the root by drive letter: C:\Users\qv\buswatch.log is
    // c/Users/qv/buswatch.log here.
    fs::path hostPath(const char* rel) const { return tmp.path() / rel; }

    apitest::TempDir tmp;
};

// A unit-buffered stream over a LogbufTs into sink, as the call log has it.
struct TsStream {
    // lb must be declared before os, because os is built over &lb. In reverse, os goes first and
    // lb's destructor still writes to sink. unitbuf flushes after each insertion, so each line
    // reaches lb at once.
    explicit TsStream(std::stringbuf* psb) : lb(psb, CallLog::C_HISTORY), os(&lb) {
        os.setf(std::ios::unitbuf);
    }
    LogbufTs lb;
    std::ostream os;
};

// The prefix is the tick count, zero-padded to seven digits, and it is taken when a line's first
// character arrives, not when the previous line ends. That is why the closing prefix reads
// 12345679, the time of destruction, and not 12345678.
TEST_F(CallLogTest, EveryLineStartsWithTheTickCount) {
    std::stringbuf sink;
    {
        TsStream ts(&sink);
        std::ostream& os = ts.os;
        at(42);
        ASSERT_EQ(42u, GetTickCount());
        os << "first\n";
        at(12345678);  // eight digits are written in full
        os << "second\n";
        at(12345679);
    }
    // The line log's end writes one more prefix, with nothing after it.
    EXPECT_EQ("0000042 first\n12345678 second\n12345679 ", sink.str());
}

// The first pair is written at tick 1. The three repeats at tick 2 are held back, and only when a
// different line comes at tick 3 is one summary written. The summary is stamped 0000003, the time
// it is written, not the time of the repeats.
TEST_F(CallLogTest, RepeatedLinesFoldIntoOneSummaryWithItsOwnPrefix) {
    std::stringbuf sink;
    TsStream ts(&sink);
    std::ostream& os = ts.os;
    at(1);
    os << "int ibclr( ud=7000)\nstat 100 0 0\n";
    at(2);
    for (int i = 0; i < 3; ++i) {
        os << "int ibclr( ud=7000)\nstat 100 0 0\n";
    }
    at(3);
    os << "int ibtrg( ud=7000)\n";
    EXPECT_EQ(
        "0000001 int ibclr( ud=7000)\n"
        "0000001 stat 100 0 0\n"
        "0000003 last 2 lines repeated 3 times\n"
        "0000003 int ibtrg( ud=7000)\n",
        sink.str());
}

// fNoProfile starts true so that the first check shows userLogPath clears it when the profile is
// found.
TEST_F(CallLogTest, LogFilePathFromTheUserProfile) {
    bool fNoProfile = true;
    EXPECT_EQ("C:\\Users\\qv\\buswatch.log", userLogPath(&fNoProfile));
    EXPECT_FALSE(fNoProfile);

    // A profile folder of any length is used in full.
    const std::string sgLong = "C:\\Users\\" + std::string(300, 'x');
    qvsim::machine().setEnv("USERPROFILE", sgLong);
    EXPECT_EQ(sgLong + "\\buswatch.log", userLogPath(&fNoProfile));
    EXPECT_FALSE(fNoProfile);

    qvsim::machine().setEnv("USERPROFILE", std::nullopt);
    EXPECT_EQ("buswatch.log", userLogPath(&fNoProfile));
    EXPECT_TRUE(fNoProfile);

    qvsim::machine().setEnv("USERPROFILE", std::string("C:\\Users\\qv"));
    // The variable is still set, but the injected failure of the next GetEnvironmentVariableA call
    // falls back to the bare file name, as an unset profile does.
    qvwin32::injectFault(qvwin32::Call::GetEnvironmentVariableA, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ("buswatch.log", userLogPath(&fNoProfile));
    EXPECT_TRUE(fNoProfile);
}

// The drop hook lambda captures nothing, so it reaches the log and the outside holder through
// these statics. They are reset at the end so that no pointer to the local log outlives it.
TEST_F(CallLogTest, OpenWritesBehindWhatTheFileHeldAndCloseDropsTheHolders) {
    fs::create_directories(hostPath("c/Users/qv"));
    std::ofstream(hostPath("c/Users/qv/buswatch.log")) << "old report\n";
    ASSERT_TRUE(logFileExists("C:\\Users\\qv\\buswatch.log"));
    EXPECT_FALSE(logFileExists("C:\\Users\\qv\\other.log"));

    static CallLog* spLog = nullptr;
    static std::ostream* spHeld = nullptr;  // a holder of the stream's address
    static bool sfStreamAliveAtDrop = false;
    CallLog log;
    spLog = &log;
    EXPECT_EQ(nullptr, log.stream());
    log.setDropHook([] {
        // True only if close calls the hook while stream() still returns the pointer handed out,
        // before taking it away.
        sfStreamAliveAtDrop = spLog->stream() == spHeld;
        spHeld = nullptr;
    });
    at(5);
    // Opening appends: "old report\n" stays ahead of the first prefixed line, stamped 0000005.
    log.open("C:\\Users\\qv\\buswatch.log");
    ASSERT_NE(nullptr, log.stream());
    spHeld = log.stream();
    *spHeld << "proc_att 0x1\n";
    // Unit-buffered: the line is in the file at once.
    // A text file: Windows line ends.
    EXPECT_EQ("old report\n0000005 proc_att 0x1\r\n", fileText(hostPath("c/Users/qv/buswatch.log")));
    // Close writes the final bare prefix "0000005 " with no line end, calls the drop hook, and
    // then stream() is null.
    log.close();
    EXPECT_TRUE(sfStreamAliveAtDrop);
    EXPECT_EQ(nullptr, spHeld);
    EXPECT_EQ(nullptr, log.stream());
    EXPECT_EQ("old report\n0000005 proc_att 0x1\r\n0000005 ", fileText(hostPath("c/Users/qv/buswatch.log")));
    log.close();  // twice: nothing more
    spLog = nullptr;
}

// The clock is never advanced here, so every prefix is 0000000.
TEST_F(CallLogTest, LinesTheFileRefusesAreLostSilently) {
    fs::create_directories(hostPath("c/Users/qv"));
    std::ofstream(hostPath("c/Users/qv/buswatch.log"));
    CallLog log;
    log.open("C:\\Users\\qv\\buswatch.log");
    std::ostream& os = *log.stream();
    os << "kept\n";
    qvwin32::injectFault(qvwin32::Call::WriteFile, ERROR_DISK_FULL);
    // Both injected failures are spent on the line "lost", which vanishes whole, prefix included.
    // The line after it is written in full, and the stream reports no error.
    qvwin32::injectFault(qvwin32::Call::WriteFile, ERROR_DISK_FULL);
    os << "lost\n";
    os << "next\n";
    EXPECT_TRUE(os.good());
    log.close();
    EXPECT_EQ("0000000 kept\r\n0000000 next\r\n0000000 ", fileText(hostPath("c/Users/qv/buswatch.log")));

    // A file that cannot be opened for writing: the stream exists, nothing
    // reaches a file.
    log.open("C:\\Nowhere\\buswatch.log");
    // C:\Nowhere does not exist, yet open still yields a stream that accepts lines and stays good;
    // the check below shows no folder is created.
    ASSERT_NE(nullptr, log.stream());
    *log.stream() << "nowhere\n";
    EXPECT_TRUE(log.stream()->good());
    log.close();
    EXPECT_FALSE(fs::exists(hostPath("c/Nowhere")));
}

// FileSinkbuf alone writes no tick prefix. In binary mode the bytes pass as given. The second,
// text-mode sink appends after them and turns each \n into \r\n, leading and repeated ones
// included.
TEST_F(CallLogTest, ABinaryFileTakesTheBytesAsTheyAre) {
    {
        FileSinkbuf sb("C:\\trace.log", FileSinkbuf::BINARY);
        ASSERT_TRUE(sb.isOpen());
        std::ostream os(&sb);
        os << "a\nb\r\n" << 'c' << '\n';
    }
    {
        FileSinkbuf sb("C:\\trace.log");
        std::ostream os(&sb);
        os << "\nd\n\n" << 'e' << '\n';
    }
    EXPECT_EQ("a\nb\r\nc\n\r\nd\r\n\r\ne\r\n", fileText(hostPath("c/trace.log")));
}

// ---------------------------------------------------------------- line formats

using Writer = std::function<void(std::ostream&)>;

// Each case gets a fresh ostringstream, so each starts in decimal. The carried-over base is tested
// on its own below.
std::string written(const Writer& w) {
    std::ostringstream os;
    w(os);
    return os.str();
}

// These addresses are only printed, never dereferenced.
const void* ptr(uintptr_t u) { return reinterpret_cast<const void*>(u); }

// ud, option, mask and the diag count are shown in hex without 0x (16 becomes 10), while plain
// values are decimal. A short read through a pointer is shown as 16 hex bits: -2 becomes fffe.
// bnaW and onl print the ud 0x7000 as 28672 in a fresh stream. ibask's address is formatted the
// same way the call does, since it is not fixed.
TEST(CallLines, FormatsOfTheCalls) {
    using namespace callline;
    const int iAsk = 0;
    const int16_t sResult = -2;
    const char ch = 'A';
    struct Case {
        Writer w;
        std::string want;
    };
    const Case cases[] = {
        {[](std::ostream& os) { udCall(os, "ibclr", 0x7000); }, "int ibclr( ud=7000)\n"},
        {[](std::ostream& os) { udValueCall(os, "ibpad", 0x7001, -5); }, "int ibpad( ud=7001 v=-5)\n"},
        {[](std::ostream& os) { udBufCall(os, "ibrd", 0x7000, ptr(0x1000), 100); },
         "int ibrd( ud=7000 buf=0x1000 cnt=100)\n"},
        {[&](std::ostream& os) { askCall(os, 0x7800, 0x1A, &iAsk); },
         "int ibask( ud=7800 option=1a v=" + written([&](std::ostream& o) { o << &iAsk; }) + ")\n"},
        {[](std::ostream& os) { configCall(os, 0x7800, 0x1A, 26); },
         "int ibconfig( ud=7800 option=1a v=26)\n"},
        {[](std::ostream& os) { waitCall(os, 0x7000, 0x4100); }, "int ibwait( ud=7000 mask=4100)\n"},
        {[&](std::ostream& os) { linesCall(os, 0x7800, &sResult); }, "int iblines( ud=7800 result=fffe)\n"},
        {[&](std::ostream& os) { lnCall(os, 0x7800, 5, -1, &sResult); },
         "int ibln( ud=7800 pad=5 sad=-1 listen=fffe)\n"},
        {[&](std::ostream& os) { byteResultCall(os, "ibrsp", 0x7000, &ch); },
         "int ibrsp( ud=7000 value=A)\n"},
        {[](std::ostream& os) { fileACall(os, "ibrdfA", 0x7000, "data.bin"); },
         "int ibrdfA( ud=7000 filename=data.bin)\n"},
        {[](std::ostream& os) { fileWCall(os, "ibwrtfW", 0x7000, ptr(0x2000)); },
         "int ibwrtfW( ud=7000 filename=0x2000)\n"},
        {[](std::ostream& os) { findA(os, "DEV1"); }, "ibfindA(DEV1)\n"},
        {[](std::ostream& os) { findW(os, ptr(0x3000)); }, "ibfindW(0x3000)\n"},
        {[](std::ostream& os) { bnaW(os, 0x7000); }, "ibbnaW(28672)\n"},
        {[](std::ostream& os) { dev(os, 5); }, "ibdev(5)\n"},
        {[](std::ostream& os) { devHandle(os, 0x7020); }, "h=7020\n"},
        {[](std::ostream& os) { onl(os, 0x7000, 1); }, "ibonl(28672 1)\n"},
        {[](std::ostream& os) { finiBoard(os, 3); }, "fini brd 3\n"},
        {[](std::ostream& os) { findN(os, 0); }, "ibfindN(0)\n"},
        {[](std::ostream& os) { makeN(os, 1, ptr(0x4000)); }, "ibmakeN(1)=0x4000\n"},
        {[](std::ostream& os) { findDevN(os, 16); }, "ibfindDevN(16)\n"},
        {[](std::ostream& os) { foundUd(os, 0x7010); }, "=7010\n"},
        {[](std::ostream& os) { diag(os, 0x7000, ptr(0x5000), 16); }, "ibdiag(7000 0x5000 10)\n"},
        {[](std::ostream& os) { notify(os, 0x7000, 0x800); }, "ibnotify 7000 800\n"},
        {[](std::ostream& os) { nameOnly(os, "iblock"); }, "iblock\n"},
        {[](std::ostream& os) { threadIbsta(os, 0x8000); }, "ThreadIbsta=8000\n"},
        {[](std::ostream& os) { threadValue(os, "ThreadIbcntl", -1); }, "ThreadIbcntl=-1\n"},
        {[](std::ostream& os) { setStatusVariables(os, 0x2100, 0, 5); },
         "SetGpibStatusVariablesForThread 2100 0 5\n"},
        {[](std::ostream& os) { status(os, StatusTriple(CMPL | END, 0, 5)); }, "stat 2100 0 5\n"},
        {[](std::ostream& os) { status(os, StatusTriple(ERR, EDVR, ST_UNCHANGED)); }, "stat 8000 0 -1\n"},
        {[](std::ostream& os) { status(os, StatusTriple(-1, ST_UNCHANGED, ST_UNCHANGED)); },
         "stat ffffffff -1 -1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, written(c.w));
    }
}

// Fields appear in the order the builder calls are made, and end() closes the line with ")\n".
// board and addr are decimal (0x6005 gives 24581); dataLine, termination and the short read by
// resultValue are hex (12 gives c, 0x10A gives 10a, 0x50 gives 50).
TEST(CallLines, FormatsOfTheMultiDeviceRoutines) {
    using callline::RoutineLine;
    const int16_t sSpoll = 0x50;
    struct Case {
        Writer w;
        std::string want;
    };
    const Case cases[] = {
        {[](std::ostream& os) {
             RoutineLine(os, "AllSpoll", 0).addrList(ptr(0x10)).resultList(ptr(0x20)).end();
         },
         "void AllSpoll( board=0 addrlist=0x10 resultlist=0x20)\n"},
        {[](std::ostream& os) { RoutineLine(os, "DevClear", 1).addr(0x6005).end(); },
         "void DevClear( board=1 addr=24581)\n"},
        {[](std::ostream& os) { RoutineLine(os, "EnableRemote", 0).addrList(ptr(0x10)).end(); },
         "void EnableRemote( board=0 addrlist=0x10)\n"},
        {[](std::ostream& os) {
             RoutineLine(os, "FindLstn", 0).addrList(ptr(0x10)).resultList(ptr(0x20)).limit(31).end();
         },
         "void FindLstn( board=0 addrlist=0x10 resultlist=0x20 limit=31)\n"},
        {[](std::ostream& os) { RoutineLine(os, "FindRQS", 0).addrList(ptr(0x10)).result(ptr(0x30)).end(); },
         "void FindRQS( board=0 addrlist=0x10 result=0x30)\n"},
        {[](std::ostream& os) { RoutineLine(os, "WaitSRQ", 0).result(ptr(0x30)).end(); },
         "void WaitSRQ( board=0 result=0x30)\n"},
        {[](std::ostream& os) { RoutineLine(os, "PPollConfig", 0).addr(3).dataLine(12).lineSense(1).end(); },
         "void PPollConfig( board=0 addr=3 dataLine=c lineSense=1)\n"},
        {[](std::ostream& os) {
             RoutineLine(os, "RcvRespMsg", 0).buffer(ptr(0x40)).cnt(100).termination(0x10A).end();
         },
         "void RcvRespMsg( board=0 buffer=0x40 cnt=100 Termination=10a)\n"},
        {[&](std::ostream& os) { RoutineLine(os, "ReadStatusByte", 0).addr(5).resultValue(&sSpoll).end(); },
         "void ReadStatusByte( board=0 addr=5 result=50)\n"},
        {[](std::ostream& os) {
             RoutineLine(os, "Send", 0).addr(12).buffer(ptr(0x40)).cnt(20).termination(2).end();
         },
         "void Send( board=0 addr=12 buffer=0x40 cnt=20 Termination=2)\n"},
        {[](std::ostream& os) { RoutineLine(os, "SendCmds", 0).buffer(ptr(0x40)).cnt(3).end(); },
         "void SendCmds( board=0 buffer=0x40 cnt=3)\n"},
        {[](std::ostream& os) { RoutineLine(os, "SendIFC", 2).end(); }, "void SendIFC( board=2)\n"},
        {[](std::ostream& os) {
             RoutineLine(os, "SendList", 0)
                 .addrList(ptr(0x10))
                 .buffer(ptr(0x40))
                 .cnt(20)
                 .termination(0)
                 .end();
         },
         "void SendList( board=0 addrlist=0x10 buffer=0x40 cnt=20 Termination=0)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, written(c.w));
    }
}

// Each line leaves the stream in the base of its last number, and the next line's numbers without
// a fixed base inherit it. After stat's decimal 5, onl prints 28672; after ibnotify's hex, onl
// prints 7000, findN(10) prints a, and bnaW prints 7800.
TEST(CallLines, TheNumberBaseCarriesOverToTheNextLine) {
    using namespace callline;
    std::ostringstream os;
    status(os, StatusTriple(CMPL, 0, 5));  // ends in decimal
    onl(os, 0x7000, 1);
    notify(os, 0x7000, 0x800);  // ends in hexadecimal
    onl(os, 0x7000, 1);
    findN(os, 10);
    bnaW(os, 0x7800);
    EXPECT_EQ("stat 100 0 5\nibonl(28672 1)\nibnotify 7000 800\nibonl(7000 1)\nibfindN(a)\nibbnaW(7800)\n",
              os.str());
}

// A null pointer that the line would read through is printed as (null) instead of being
// dereferenced, for strings and for result shorts alike.
TEST(CallLines, NullPointersAreMarkedNotRead) {
    using namespace callline;
    struct Case {
        Writer w;
        std::string want;
    };
    const Case cases[] = {
        {[](std::ostream& os) { findA(os, nullptr); }, "ibfindA((null))\n"},
        {[](std::ostream& os) { fileACall(os, "ibwrtfA", 0x7000, nullptr); },
         "int ibwrtfA( ud=7000 filename=(null))\n"},
        {[](std::ostream& os) { linesCall(os, 0x7800, nullptr); }, "int iblines( ud=7800 result=(null))\n"},
        {[](std::ostream& os) { lnCall(os, 0x7800, 1, 0, nullptr); },
         "int ibln( ud=7800 pad=1 sad=0 listen=(null))\n"},
        {[](std::ostream& os) { byteResultCall(os, "ibrpp", 0x7800, nullptr); },
         "int ibrpp( ud=7800 value=(null))\n"},
        {[](std::ostream& os) { RoutineLine(os, "ReadStatusByte", 0).addr(1).resultValue(nullptr).end(); },
         "void ReadStatusByte( board=0 addr=1 result=(null))\n"},
        {[](std::ostream& os) { nameOnly(os, nullptr); }, "(null)\n"},
        // Addresses are only written, never read through.
        {[](std::ostream& os) { udBufCall(os, "ibwrt", 0x7000, nullptr, 5); },
         "int ibwrt( ud=7000 buf=0 cnt=5)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, written(c.w));
    }
}

}  // namespace
