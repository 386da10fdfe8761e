// The status triple, the published status values and the decoding of unit
// descriptors.
#include "ibstatus.h"

#include <gtest/gtest.h>

namespace {

// A default triple leaves everything as it was: ibsta 0 and -1 in the three counts. Passing
// ST_UNCHANGED to the constructor gives that same -1, as the next triple shows.
TEST(StatusTriple, UnchangedTripleAndBuiltTriple) {
    const StatusTriple unchanged;
    EXPECT_EQ(0, unchanged.ibsta);
    EXPECT_EQ(-1, unchanged.iberr);
    EXPECT_EQ(-1, unchanged.ibcnt);
    EXPECT_EQ(-1, unchanged.ibcntl);

    // (CMPL, unchanged, unchanged): only the status bits change.
    const StatusTriple cmpl(CMPL, ST_UNCHANGED, ST_UNCHANGED);
    EXPECT_EQ(0x0100, cmpl.ibsta);
    EXPECT_EQ(-1, cmpl.iberr);
    EXPECT_EQ(-1, cmpl.ibcnt);
    EXPECT_EQ(-1, cmpl.ibcntl);

    // The count goes into both counts.
    const StatusTriple read(CMPL | END, 0, 5);
    // The third argument is the count and fills both ibcnt and ibcntl, so 5 appears twice. CMPL |
    // END is 0x100 | 0x2000 = 0x2100.
    EXPECT_EQ(0x2100, read.ibsta);
    EXPECT_EQ(5, read.ibcnt);
    EXPECT_EQ(5, read.ibcntl);
}

TEST(StatusTriple, PublishedValues) {
    // Each published bit is checked against its fixed value one at a time; the index in the
    // failure message names the entry that differs.
    const int32_t bits[] = {ERR, TIMO, END, SRQI, RQS, CMPL, LOK, REM, CIC, ATN, TACS, LACS, DTAS, DCAS};
    const int32_t want[] = {0x8000, 0x4000, 0x2000, 0x1000, 0x800, 0x100, 0x80,
                            0x40,   0x20,   0x10,   0x8,    0x4,   0x2,   0x1};
    for (size_t i = 0; i < sizeof bits / sizeof bits[0]; ++i) {
        EXPECT_EQ(want[i], bits[i]) << i;
    }
    const int32_t errs[] = {EDVR, ECIC, ENOL, EADR, EARG, ESAC, EABO, ENEB, EOIP, ECAP, EBUS, ESRQ, ETAB};
    // The error codes are not contiguous: 8, 9, 12, 13, 15 and 17 to 19 have no name here.
    const int32_t wantErr[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 14, 16, 20};
    for (size_t i = 0; i < sizeof errs / sizeof errs[0]; ++i) {
        EXPECT_EQ(wantErr[i], errs[i]) << i;
    }
}

// Board descriptors are 0x7800 plus an index 0 to 7, and device descriptors 0x7000 plus 0 to 1022.
// Plain numbers 0 to 7 name boards by number. Anything else decodes as NONE with index -1.
TEST(UnitDescriptor, Decoding) {
    struct Case {
        int32_t ud;
        UdRef ref;
    };
    // Only the low 15 bits count, so 0x27010 is read as 0x7010, the device with index 16. 0x6800
    // and 0x0800 match neither prefix.
    const Case cases[] = {
        {0x7800, {UdRef::BOARD, 0}},
        {0x7807, {UdRef::BOARD, 7}},
        {0x7808, {UdRef::NONE, -1}},   // board index 8
        {0x17800, {UdRef::BOARD, 0}},  // bits above 14 are ignored
        {0x7000, {UdRef::DEVICE, 0}},
        {0x7000 | 1022, {UdRef::DEVICE, 1022}},  // the largest device descriptor
        {0x73FF, {UdRef::NONE, -1}},             // device index 1023
        {0x27010, {UdRef::DEVICE, 16}},
        {0, {UdRef::BOARD_NUMBER, 0}},
        {7, {UdRef::BOARD_NUMBER, 7}},
        {8, {UdRef::NONE, -1}},
        {-1, {UdRef::NONE, -1}},
        {0x6800, {UdRef::NONE, -1}},
        {0x0800, {UdRef::NONE, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ref, decodeUd(c.ud)) << std::hex << c.ud;
    }
    // boardUd and deviceUd build descriptors in the other direction: 0x7800 | 3 = 0x7803 and
    // 0x7000 | 32 = 0x7020.
    EXPECT_EQ(0x7803, boardUd(3));
    EXPECT_EQ(0x7020, deviceUd(32));
}

}  // namespace
