// The legacy codes on their own: device and interface codes, terminator
// codes with the 10000 rule, and the TvSet time-out argument.
#include <gtest/gtest.h>

#include "tvboard.h"

namespace {

// Device codes need the last two digits 0 to 30 and the rest at least 7, so 1705 and 65530 count
// while 731 and 699 do not; interface codes are 0 to 9, and no code here is both.
TEST(DeviceCodes, DevicesAreSevenHundredUpWithTheLastTwoDigitsUpToThirty) {
    struct Row {
        uint16_t code;
        bool fDevice;
        bool fInterface;
    };
    const Row rows[] = {
        {700, true, false},  {705, true, false},  {730, true, false},   {731, false, false},
        {799, false, false}, {1705, true, false}, {65530, true, false}, {699, false, false},
        {0, false, true},    {9, false, true},    {10, false, false},   {30, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.fDevice, TvBoard::isDeviceCode(r.code)) << r.code;
        EXPECT_EQ(r.fInterface, TvBoard::isInterfaceCode(r.code)) << r.code;
    }
}

// Codes 1000 to 1511 set one EOS byte of (code − 1000) mod 256, so 1256 gives 0 and 1511 gives
// 255; 9000 to 9511 do the same and also end on END; 900 and 901 end on END with no byte; 0 and 1
// set neither; codes above 10000 act as the code minus 10000, so 11010 acts as 1010.
TEST(TerminatorCodes, InputCodesSetEosByteAndEndRule) {
    struct Row {
        uint32_t code;
        uint32_t cEos;
        int eos;  // -1: the byte before stays
        bool fDelEnd;
    };
    const Row rows[] = {
        {0, 0, -1, false},     {1, 0, -1, false},    {900, 0, -1, true},    {901, 0, -1, true},
        {1000, 1, 0, false},   {1013, 1, 13, false}, {1255, 1, 255, false}, {1256, 1, 0, false},
        {1511, 1, 255, false}, {9000, 1, 0, true},   {9010, 1, 10, true},   {9300, 1, 44, true},
        {9511, 1, 255, true},  {10900, 0, -1, true}, {11010, 1, 10, false}, {19300, 1, 44, true},
    };
    for (const Row& r : rows) {
        TvDevSlot s;
        // A marker byte shows which codes leave the old EOS byte untouched.
        s.termIn.chEos(0, 0x77);
        ASSERT_TRUE(s.applyTermIn(r.code)) << r.code;
        EXPECT_EQ(r.cEos, s.termIn.cEos()) << r.code;
        EXPECT_EQ(r.eos < 0 ? 0x77 : r.eos, s.termIn.chEos(0)) << r.code;
        EXPECT_EQ(r.fDelEnd, s.termIn.fDelEnd()) << r.code;
        // No input code turns on the seven-bit EOS compare.
        EXPECT_FALSE(s.termIn.fEos7()) << r.code;
    }
}

// The appended byte is (code − 1000) mod 256, so 1266 appends 10; the 9000 range adds END, and 900
// and 901 give END with no byte.
TEST(TerminatorCodes, OutputCodesSetAppendedByteAndEnd) {
    struct Row {
        uint32_t code;
        bool appFlag;
        uint32_t app;
        bool fEnd;
    };
    const Row rows[] = {
        {0, false, 0, false},    {1, false, 0, false},    {900, false, 0, true},   {901, false, 0, true},
        {1010, true, 10, false}, {1266, true, 10, false}, {9010, true, 10, true},  {9266, true, 10, true},
        {9255, true, 255, true}, {10900, false, 0, true}, {19013, true, 13, true},
    };
    for (const Row& r : rows) {
        TvDevSlot s;
        ASSERT_TRUE(s.applyTermOut(r.code)) << r.code;
        EXPECT_EQ(r.appFlag, s.appFlag) << r.code;
        // With no byte appended, the stored byte is left unchecked.
        if (r.appFlag) {
            EXPECT_EQ(r.app, s.app) << r.code;
        }
        EXPECT_EQ(r.fEnd, s.termOut.fEnd()) << r.code;
    }
}

// The slot starts at 1013 both ways, so a rejected code can be seen to leave input and output as
// they were.
TEST(TerminatorCodes, InvalidCodesChangeNothing) {
    for (uint32_t code : {2u, 899u, 902u, 999u, 1512u, 8999u, 9512u, 9999u, 10002u, 19512u, 20000u, 65535u}) {
        TvDevSlot s;
        s.applyTermIn(1013);
        s.applyTermOut(1013);
        EXPECT_FALSE(s.applyTermIn(code)) << code;
        EXPECT_FALSE(s.applyTermOut(code)) << code;
        EXPECT_EQ(1u, s.termIn.cEos());
        EXPECT_EQ(13, s.termIn.chEos(0));
        EXPECT_FALSE(s.termIn.fDelEnd());
        EXPECT_TRUE(s.appFlag);
        EXPECT_EQ(13u, s.app);
        EXPECT_FALSE(s.termOut.fEnd());
    }
}

// A fresh slot also starts with a time-out of exactly one second.
TEST(TerminatorCodes, ANewSlotReadsToEndAndWritesALineFeedWithEnd) {
    TvDevSlot s;
    EXPECT_EQ(0u, s.termIn.cEos());
    EXPECT_TRUE(s.termIn.fDelEnd());
    EXPECT_TRUE(s.appFlag);
    EXPECT_EQ(10u, s.app);
    EXPECT_TRUE(s.termOut.fEnd());
    EXPECT_EQ(1u, s.time.tv_sec);
    EXPECT_EQ(0u, s.time.tv_nsec);
}

// For a controller 2500 counts milliseconds and gives 2 s plus 500000000 ns; otherwise 250 counts
// hundredths and gives the same; 0 gives 129600 s either way.
TEST(TimeOut, ControllersCountMillisecondsOthersHundredthsAndZeroIsThirtySixHours) {
    struct Row {
        uint16_t v;
        bool fSc;
        uint32_t sec;
        uint32_t nsec;
    };
    const Row rows[] = {
        {0, true, 129600, 0},       {0, false, 129600, 0},          {1, true, 0, 1000000},
        {2500, true, 2, 500000000}, {65535, true, 65, 535000000},   {250, false, 2, 500000000},
        {1, false, 0, 10000000},    {65535, false, 655, 350000000},
    };
    for (const Row& r : rows) {
        const QVdepKiv100::Time t = TvBoard::timeOf(r.v, r.fSc);
        EXPECT_EQ(r.sec, t.tv_sec) << r.v << ' ' << r.fSc;
        EXPECT_EQ(r.nsec, t.tv_nsec) << r.v << ' ' << r.fSc;
    }
}

}  // namespace
