// The wire streams as the kernel driver builds them: over the bounded flat
// buffer instead of a standard stream buffer (this test is compiled with
// QV_KERNEL defined).
#include "wire.h"

#include <cstring>

#include <gtest/gtest.h>

using namespace QVdepHivro100;

namespace {

TEST(KernelWire, WritesIntoTheFlatBufferAndDropsWhatDoesNotFit) {
    unsigned char mpb[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    Wirebuf wb(mpb, 7);
    xostream xos(&wb);
    xos.putInt2(0x102).putInt4(0x305).putInt1(0x1FF);
    const unsigned char mpbWant[] = {0x01, 0x02, 0x00, 0x00, 0x03, 0x05, 0xFF, 0xEE};
    EXPECT_EQ(0, memcmp(mpb, mpbWant, 8));
    EXPECT_EQ(wb.size(), 7u);

    xos.putInt4(0x11223344);  // buffer full: dropped, the stream stays good
    EXPECT_TRUE(xos.isGood());
    EXPECT_EQ(wb.size(), 7u);
    EXPECT_EQ(mpb[7], 0xEE);
}

TEST(KernelWire, ReadsBackAndFailsAtTheEnd) {
    unsigned char mpb[] = {0x01, 0x02, 0x00, 0x00, 0x03, 0x05, 0xFF};
    Wirebuf wb(mpb, sizeof mpb);
    xistream xis(&wb);
    unsigned u2 = 0, u4 = 0, u1 = 0, uMore = 7;
    xis.getInt2(u2).getInt4(u4).getInt1(u1);
    EXPECT_EQ(u2, 0x102u);
    EXPECT_EQ(u4, 0x305u);
    EXPECT_EQ(u1, 0xFFu);
    EXPECT_TRUE(xis.isGood());
    EXPECT_FALSE(xis.isInAvail());
    xis.getInt1(uMore);
    EXPECT_EQ(uMore, 7u);
    EXPECT_STREQ(xis.szErr(), "wire");
    EXPECT_EQ(xis.iErr(), 59);
}

}  // namespace
