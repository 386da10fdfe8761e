// The command-byte buffer: the addressing sequences byte by byte, the
// 39-byte limit and addresses out of range.
#include <gtest/gtest.h>

#include <vector>

#include "gu_c.h"

namespace {

// Copies the buffer's bytes so that whole sequences compare with EXPECT_EQ.
std::vector<uint8_t> contents(const BusCmdBuf& cb) { return {cb.data(), cb.data() + cb.size()}; }

TEST(BusCmdBuf, AddressingSequences) {
    // own0 is primary 0 with no secondary; own10s is primary 10 with secondary 4.
    const BusAddr own0(0), own10s(10, true, 4);
    struct Case {
        const char* name;
        BusAddr own;
        std::function<bool(BusCmdBuf&)> seq;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"write", own0, [](BusCmdBuf& b) { return b.addrWrite(BusAddr(5)); }, {0x40, 0x3F, 0x25}},
        {"write secondary",
         own0,
         [](BusCmdBuf& b) { return b.addrWrite(BusAddr(5, true, 3)); },
         {0x40, 0x3F, 0x25, 0x63}},
        {"write own secondary",
         own10s,
         [](BusCmdBuf& b) { return b.addrWrite(BusAddr(5)); },
         {0x4A, 0x64, 0x3F, 0x25}},
        {"read", own0, [](BusCmdBuf& b) { return b.addrRead(BusAddr(7)); }, {0x3F, 0x20, 0x47}},
        {"read both secondaries",
         own10s,
         [](BusCmdBuf& b) { return b.addrRead(BusAddr(7, true, 0)); },
         {0x3F, 0x2A, 0x64, 0x47, 0x60}},
        {"self listen", own10s, [](BusCmdBuf& b) { return b.addrSelfListen(); }, {0x3F, 0x2A, 0x64}},
        {"listener", own0, [](BusCmdBuf& b) { return b.addListener(BusAddr(30, true, 31)); }, {0x3E, 0x7F}},
        {"talk address",
         own0,
         [](BusCmdBuf& b) { return b.addAddr(0x40, BusAddr(9, true, 2)); },
         {0x49, 0x62}},
        {"command", own0, [](BusCmdBuf& b) { return b.addCmd(0x14); }, {0x14}},
    };
    // Each case starts from a fresh buffer, so the bytes are that sequence alone. Example, "write
    // secondary": 0x40 own talk 0, 0x3F unlisten, 0x25 listen 5, 0x63 secondary 3.
    for (const Case& c : cases) {
        BusCmdBuf cb(c.own);
        EXPECT_TRUE(c.seq(cb)) << c.name;
        EXPECT_EQ(c.bytes, contents(cb)) << c.name;
    }
}

// The buffer takes bytes 0 to 38 and refuses a fortieth byte through put, addCmd and canput alike.
TEST(BusCmdBuf, HoldsThirtyNineBytesAndNeverMore) {
    BusCmdBuf cb(BusAddr(0));
    for (int i = 0; i < 39; ++i)
        EXPECT_TRUE(cb.put(uint8_t(i)));
    EXPECT_FALSE(cb.canput(1));
    EXPECT_FALSE(cb.put(0xEE));
    EXPECT_FALSE(cb.addCmd(0xEE));
    EXPECT_EQ(39u, cb.size());
    EXPECT_EQ(38, cb.data()[38]);
    cb.clear();
    EXPECT_EQ(0u, cb.size());
    EXPECT_TRUE(cb.canput(39));
    // canput(n) asks whether n more bytes fit in what is left of the 39.
    EXPECT_FALSE(cb.canput(40));
}

// A sequence tests the room for its longest form before it appends.
TEST(BusCmdBuf, SequenceThatDoesNotFitAppendsNothing) {
    BusCmdBuf cb(BusAddr(0));
    // 35 bytes leave room for 4.
    for (int i = 0; i < 35; ++i)
        cb.put(0x14);
    EXPECT_FALSE(cb.addrRead(BusAddr(7)));  // 3 bytes, but 5 are tested
    EXPECT_FALSE(cb.addrWrite(BusAddr(7)));
    // Both refusals leave the buffer unchanged.
    EXPECT_EQ(35u, cb.size());
    EXPECT_TRUE(cb.addrSelfListen());  // 2 bytes, 3 tested
    EXPECT_TRUE(cb.addListener(BusAddr(1)));
    // 35 + 2 for the self listen + 1 for the listener.
    EXPECT_EQ(38u, cb.size());
    EXPECT_FALSE(cb.addListener(BusAddr(2)));  // 1 byte, 2 tested
    EXPECT_EQ(38u, cb.size());
}

TEST(BusCmdBuf, AddressesOutOfRangeAreRefused) {
    BusCmdBuf cb(BusAddr(0));
    // The primary 31, the primary 0xF4 and the secondary 32 are each outside the valid range.
    EXPECT_FALSE(cb.addrWrite(BusAddr(31)));
    EXPECT_FALSE(cb.addrRead(BusAddr(0xF4)));
    EXPECT_FALSE(cb.addListener(BusAddr(3, true, 32)));
    EXPECT_FALSE(cb.addAddr(0x40, BusAddr(31)));
    EXPECT_EQ(0u, cb.size());
    // An invalid own address makes the self-listen sequence fail without appending.
    BusCmdBuf bad(BusAddr(31));
    EXPECT_FALSE(bad.addrSelfListen());
    EXPECT_EQ(0u, bad.size());

    EXPECT_TRUE(BusAddr(30, true, 31).isValid());
    EXPECT_FALSE(BusAddr(31).isValid());
    EXPECT_FALSE(BusAddr(0, true, 32).isValid());
    // Without the secondary flag the secondary number is not checked, so 99 passes.
    EXPECT_TRUE(BusAddr(0, false, 99).isValid());
}

TEST(BusAddr, Equality) {
    EXPECT_EQ(BusAddr(), BusAddr(0, false, 0));
    // Equality compares the secondary flag as well as the numbers.
    EXPECT_NE(BusAddr(5), BusAddr(5, true, 0));
    EXPECT_NE(BusAddr(5, true, 1), BusAddr(5, true, 2));
    EXPECT_TRUE(BusAddr(5, true, 1).hasSa());
}

}  // namespace
