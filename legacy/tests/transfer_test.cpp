// The legacy data transfers end to end: writes and reads with the slots'
// terminators and time-outs, the counts handed back, one-byte transfers,
// and file transfers in 512-byte transactions.
#include <gmock/gmock.h>

#include <string>

#include "bus.h"
#include "legacy_fixture.h"

namespace {

using namespace legacytest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Transfer = LegacyTest;

// size bytes of letters, no line feed among them.
std::string letters(size_t size) {
    std::string s;
    for (size_t i = 0; i < size; ++i)
        s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

// ---------------------------------------------------------------- output

TEST_F(Transfer, OutputWithTheDefaultsAppendsALineFeedWithEnd) {
    initBoard();
    USHORT c = 5;
    EXPECT_EQ(0, api.TvOutput(701, -1, "*IDN?", &c));
    EXPECT_EQ(6, c);  // the terminator counts
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x21));
    // The '|' after the line feed shows that the terminator went out with END.
    EXPECT_EQ("*IDN?\n|", busDataEoi());
    EXPECT_THAT(instrument(1).messages(), ElementsAre("*IDN?\n"));
}

TEST_F(Transfer, OutputToASecondaryAddress) {
    initBoard();
    USHORT c = 5;
    // Device code 703 picks the instrument at primary 3, and the secondary 1 adds one more command
    // byte after the primary addressing.
    EXPECT_EQ(0, api.TvOutput(703, 1, "VOLT?", &c));
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x23, 0x61));
    EXPECT_THAT(instrument(3).messages(), ElementsAre("VOLT?\n"));
}

TEST_F(Transfer, ADeviceSetUsesItsOwnTerminatorsUntilUnset) {
    initBoard();
    // Traced through decodeTerm: input code 9013 falls in 9000..9255, giving EOS byte 13 with END;
    // output code 1010 falls in 1000..1255, giving an appended byte 10 without END.
    ASSERT_EQ(0, api.TvSet(701, 0, 9013, 1010));
    USHORT c = 3;
    EXPECT_EQ(0, api.TvOutput(701, -1, "ABC", &c));
    EXPECT_EQ(4, c);
    EXPECT_EQ("ABC\n", busDataEoi());  // the byte 10 without END
    // The interface code uses the slot of the device addressed last.
    clearBus();
    c = 2;
    EXPECT_EQ(0, api.TvOutput(0, -1, "XY", &c));
    // The interface code sends no addressing at all.
    EXPECT_THAT(busCommands(), IsEmpty());
    EXPECT_EQ("XY\n", busDataEoi());
    // Unset: the board's settings again.
    ASSERT_EQ(0, api.TvUnSet(701));
    clearBus();
    c = 3;
    EXPECT_EQ(0, api.TvOutput(701, -1, "ABC", &c));
    // Back on the board slot's defaults, the line feed carries END again.
    EXPECT_EQ("ABC\n|", busDataEoi());
}

TEST_F(Transfer, TheBoardSlotServesDevicesWithoutTheirOwn) {
    initBoard();
    // Input 900 means no EOS byte, only END; output 1013 means '\r' appended without END.
    ASSERT_EQ(0, api.TvSet(0, 0, 900, 1000 + '\r'));
    USHORT c = 3;
    EXPECT_EQ(0, api.TvOutput(702, -1, "ABC", &c));
    EXPECT_EQ("ABC\r", busDataEoi());
    // Output 900 appends nothing and puts END on the last data byte, so the count stays at 3.
    ASSERT_EQ(0, api.TvSet(0, 0, 900, 900));
    clearBus();
    c = 3;
    EXPECT_EQ(0, api.TvOutput(702, -1, "ABC", &c));
    EXPECT_EQ(3, c);
    EXPECT_EQ("ABC|", busDataEoi());
}

TEST_F(Transfer, TimeOutsInMillisecondsAndZeroForThirtySixHours) {
    initBoard();
    // The instrument stops listening at once, so every output below runs into its time-out.
    instrument(1).stallListenAfter(0);
    // Rows: -1 keeps the slot's default of one second; 2500 is taken as milliseconds; 0 means 36
    // hours, i.e. 129600000 ms.
    struct Row {
        int tmo;
        DWORD msMin;
        DWORD msMax;
    };
    // The controller's clock ticks every 100 ms.
    const Row rows[] = {{-1, 1000, 1200}, {2500, 2500, 2700}, {0, 129600000, 129600200}};
    for (const Row& r : rows) {
        if (r.tmo >= 0) {
            ASSERT_EQ(0, api.TvSet(701, r.tmo, 900, 9010));
        }
        USHORT c = 3;
        const DWORD t0 = GetTickCount();
        EXPECT_EQ(546, api.TvOutput(701, -1, "ABC", &c)) << r.tmo;
        // Unsigned subtraction still gives the elapsed time if the tick count wraps between the
        // readings.
        const DWORD ms = GetTickCount() - t0;
        EXPECT_GE(ms, r.msMin) << r.tmo;
        EXPECT_LE(ms, r.msMax) << r.tmo;
        // After a time-out the count holds the bytes actually sent, fewer than the 3 asked for.
        EXPECT_LT(c, 3) << r.tmo;
    }
}

TEST_F(Transfer, ACountOf65535WithItsTerminatorStaysAt65535) {
    initBoard();
    const std::string s(65535, 'A');
    USHORT c = 65535;
    EXPECT_EQ(0, api.TvOutput(702, -1, s.data(), &c));
    // 65535 bytes plus the line feed make 65536, more than a USHORT holds, so the count is
    // expected to stop at 0xFFFF while every byte still arrives.
    EXPECT_EQ(0xFFFF, c);
    EXPECT_EQ(s + "\n", instrument(2).dataReceived());
    // The 32-bit count holds all of it.
    LONG l = 70000;
    const std::string s2(70000, 'B');
    clearBus();
    EXPECT_EQ(0, api.TvOutputLong(702, -1, s2.data(), &l));
    EXPECT_EQ(70001, l);
    EXPECT_EQ(s2 + "\n", instrument(2).dataReceived());
}

TEST_F(Transfer, OutputByteWithAndWithoutTerminator) {
    initBoard();
    // With bit 0x8000 set, the low byte 0x41 goes out followed by the slot's terminator with END.
    USHORT w = 0x8041;
    EXPECT_EQ(0, api.TvOutByte(701, -1, &w));
    EXPECT_EQ("A\n|", busDataEoi());
    clearBus();
    w = 0x0142;  // bit 0x8000 clear: the low byte alone, no END
    EXPECT_EQ(0, api.TvOutByte(701, -1, &w));
    EXPECT_EQ("B", busDataEoi());
    ASSERT_EQ(0, api.TvSet(701, 0, 900, 1000 + '\r'));
    clearBus();
    w = 0x8043;
    EXPECT_EQ(0, api.TvOutByte(701, -1, &w));
    EXPECT_EQ("C\r", busDataEoi());
    // The word is only read, never written back.
    EXPECT_EQ(0x8043, w);
}

// ---------------------------------------------------------------- enter

TEST_F(Transfer, EnterEndsAtEndOrReportsAFilledCount) {
    initBoard();
    instrument(1).queueOutput("ABC", true);
    char buf[16] = {};
    USHORT c = 10;
    EXPECT_EQ(0, api.TvEnter(701, -1, buf, &c));
    EXPECT_EQ(3, c);
    EXPECT_EQ("ABC", std::string(buf, 3));
    EXPECT_THAT(busCommands(), ElementsAre(0x3F, 0x20, 0x41));

    instrument(1).queueOutput("0123456789ABCDEF", true);
    c = 10;
    // Sixteen bytes are waiting but the count is 10, so the read stops at the count without END
    // and returns 223.
    EXPECT_EQ(223, api.TvEnter(701, -1, buf, &c));
    EXPECT_EQ(10, c);
    EXPECT_EQ("0123456789", std::string(buf, 10));
    c = 10;
    // The next call picks up the remaining 6 bytes, and the END on the last one makes it succeed.
    EXPECT_EQ(0, api.TvEnter(701, -1, buf, &c));
    EXPECT_EQ(6, c);
    // Only the failing call reported to TAVROHW.
    EXPECT_THAT(reports(), ElementsAre(223u));
}

// A count that the message fills exactly is no filled count when its last
// byte came with END: only a read that stopped at the count alone is.
TEST_F(Transfer, EnterOfACountEqualToAMessageEndedByEnd) {
    initBoard();
    struct Row {
        USHORT count;
        USHORT want;
        USHORT got;
    };
    // With five bytes queued: count 4 stops early (223, 4 bytes); count 5 ends on END (0, 5
    // bytes); count 6 also ends on END with 5 bytes.
    const Row rows[] = {{4, 223, 4}, {5, 0, 5}, {6, 0, 5}};
    for (const Row& r : rows) {
        // This drops the "E" that the count-4 row left behind.
        instrument(1).clearOutput();
        instrument(1).queueOutput("ABCDE", true);
        char buf[8] = {};
        USHORT c = r.count;
        EXPECT_EQ(r.want, api.TvEnter(701, -1, buf, &c)) << r.count;
        EXPECT_EQ(r.got, c) << r.count;
        EXPECT_EQ(std::string("ABCDE", r.got), std::string(buf, c)) << r.count;
    }
    EXPECT_THAT(reports(), ElementsAre(223u));
}

TEST_F(Transfer, EnterAQueryAnswerFromASecondaryAddress) {
    initBoard();
    USHORT c = 5;
    // The query first makes instrument 3 queue an answer to read.
    ASSERT_EQ(0, api.TvOutput(703, 1, "VOLT?", &c));
    clearBus();
    char buf[64] = {};
    c = sizeof buf;
    EXPECT_EQ(0, api.TvEnter(703, 1, buf, &c));
    EXPECT_EQ("+5.000E+00\n", std::string(buf, c));
    EXPECT_THAT(busCommands(), ElementsAre(0x3F, 0x20, 0x43, 0x61));
}

TEST_F(Transfer, EnterStopsAtTheEosByteOfItsSlot) {
    initBoard();
    // Code 1044 gives EOS byte ',' without END, so the read stops right after the comma and keeps
    // it.
    ASSERT_EQ(0, api.TvSet(701, 0, 1000 + ',', 9010));
    instrument(1).queueOutput("12,34", true);
    char buf[16] = {};
    USHORT c = sizeof buf;
    EXPECT_EQ(0, api.TvEnter(701, -1, buf, &c));
    EXPECT_EQ("12,", std::string(buf, c));
}

TEST_F(Transfer, EnterLongHandsBackTheWholeCount) {
    initBoard();
    const std::string s = letters(70000);
    instrument(2).queueOutput(s, true);
    std::string buf(80000, '\0');
    LONG l = 80000;
    // 70000 bytes are more than a USHORT count could report; the LONG count holds the exact
    // figure.
    EXPECT_EQ(0, api.TvEnterLong(702, -1, buf.data(), &l));
    EXPECT_EQ(70000, l);
    EXPECT_EQ(s, buf.substr(0, 70000));
}

TEST_F(Transfer, EnterByteMarksAnEndCondition) {
    initBoard();
    instrument(1).queueOutput("AB", true);
    USHORT w = 0;
    EXPECT_EQ(0, api.TvEntByte(701, -1, &w));
    EXPECT_EQ(0x41, w);
    EXPECT_EQ(0, api.TvEntByte(701, -1, &w));
    // The second byte came with END, so bit 0x8000 is set beside 0x42.
    EXPECT_EQ(0x8042, w);
    w = 0x1234;
    EXPECT_EQ(126, api.TvEntByte(701, -1, &w));  // nothing more to say
    // On failure the word keeps its old value.
    EXPECT_EQ(0x1234, w);
}

// The read takes the terminators of the device it addressed: with its own
// slot the EOS byte ',' ends a read; with the board slot's defaults once
// the device is unset, only END does.
TEST_F(Transfer, EnterByteUsesTheAddressedDevicesSettings) {
    initBoard();
    // Code 9044 makes ',' an end condition for reads on this device.
    ASSERT_EQ(0, api.TvSet(701, 0, 9000 + ',', 9010));
    const std::pair<bool, std::vector<USHORT>> rows[] = {
        {true, {0x802C, 0x8042}},
        {false, {0x002C, 0x8042}},
    };
    for (const auto& [fSet, want] : rows) {
        if (!fSet) {
            ASSERT_EQ(0, api.TvUnSet(701));
        }
        // The same input is queued for each row, so only the slot differs between them.
        instrument(1).queueOutput(",B", true);
        for (USHORT wWant : want) {
            USHORT w = 0;
            EXPECT_EQ(0, api.TvEntByte(701, -1, &w)) << fSet;
            EXPECT_EQ(wWant, w) << fSet;
        }
    }
}

// ---------------------------------------------------------------- files

TEST_F(Transfer, EnterFileAppendsEverythingTheDeviceSends) {
    initBoard();
    writeFile(host("data/in.dat"), "old|");
    const std::string s = letters(1200);
    instrument(2).queueOutput(s, true);
    // The drive-letter path with backslashes lands below host("data").
    EXPECT_EQ(0, api.TvEntFile(702, -1, "C:\\data\\in.dat"));
    EXPECT_EQ("old|" + s, fileText(host("data/in.dat")));
    EXPECT_THAT(busCommands(), ElementsAre(0x3F, 0x20, 0x42));
    // A new file is made; exactly 512 bytes with END end the transfer.
    instrument(2).queueOutput(letters(512), true);
    EXPECT_EQ(0, api.TvEntFile(702, -1, "c:\\new.dat"));
    EXPECT_EQ(letters(512), fileText(host("new.dat")));
}

TEST_F(Transfer, EnterFileThatCannotBeOpenedTouchesNothing) {
    initBoard();
    instrument(2).queueOutput("ABC", true);
    // The file is opened before any addressing, so a failed open leaves the bus log empty and the
    // three bytes still queued.
    EXPECT_EQ(164, api.TvEntFile(702, -1, "c:\\no such folder\\in.dat"));
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
    EXPECT_EQ(3u, instrument(2).outputPending());
    EXPECT_THAT(reports(), ElementsAre(164u));
}

TEST_F(Transfer, EnterFileKeepsWhatArrivedBeforeABusError) {
    initBoard();
    instrument(2).queueOutput(letters(1200), true);
    // The instrument stops talking after 600 bytes, the read times out (156), and the 600 bytes
    // already read stay in the file.
    instrument(2).stallTalkAfter(600);
    EXPECT_EQ(156, api.TvEntFile(702, -1, "c:\\part.dat"));
    EXPECT_EQ(letters(600), fileText(host("part.dat")));
}

TEST_F(Transfer, EnterFileReportsAFailedWrite) {
    initBoard();
    instrument(2).queueOutput(letters(1200), true);
    qvwin32::injectFault(qvwin32::Call::WriteFile, ERROR_DISK_FULL);
    // A failed write returns the same 164 as a failed open.
    EXPECT_EQ(164, api.TvEntFile(702, -1, "c:\\full.dat"));
}

TEST_F(Transfer, OutputFileInPartsWithTheTerminatorAfterTheLast) {
    initBoard();
    const std::string s = letters(1100);
    writeFile(host("out.dat"), s);
    EXPECT_EQ(0, api.TvOutFile(702, -1, "c:\\out.dat"));
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x22));
    // 1100 bytes go out as 512 + 512 + 76 yet form a single message, with the terminator and END
    // only once at the end.
    EXPECT_EQ(s + "\n|", busDataEoi());
    EXPECT_EQ(s + "\n", instrument(2).dataReceived());
}

TEST_F(Transfer, OutputFileOfAnEmptyFileSendsTheTerminatorAlone) {
    initBoard();
    writeFile(host("empty.dat"), "");
    EXPECT_EQ(0, api.TvOutFile(702, -1, "c:\\empty.dat"));
    EXPECT_EQ("\n|", busDataEoi());
    // Without a terminator byte nothing is sent but the addressing.
    ASSERT_EQ(0, api.TvSet(702, 0, 900, 900));
    clearBus();
    EXPECT_EQ(0, api.TvOutFile(702, -1, "c:\\empty.dat"));
    EXPECT_EQ("", busData());
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x22));
}

TEST_F(Transfer, OutputFileThatCannotBeOpenedSendsNothing) {
    initBoard();
    // Like the input side, the file is opened before the bus is touched, so 494 leaves the log
    // empty.
    EXPECT_EQ(494, api.TvOutFile(702, -1, "c:\\missing.dat"));
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
    EXPECT_THAT(reports(), ElementsAre(494u));
}

TEST_F(Transfer, OutputFileStopsAtAReadError) {
    initBoard();
    writeFile(host("out.dat"), letters(1100));
    // The first part reads; the look-ahead for the next one fails.
    qvwin32::injectFault(qvwin32::Call::ReadFile, ERROR_READ_FAULT, 1);
    EXPECT_EQ(494, api.TvOutFile(702, -1, "c:\\out.dat"));
    // No data went out: a part is sent only after the read that follows it succeeds.
    EXPECT_EQ("", busData());
}

}  // namespace
