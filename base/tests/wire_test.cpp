/*
 * Tests the big-endian wire streams over a std::stringbuf. The cases cover writing mixed widths
 * and reading them back, cutting a value to its width, width zero, a short read that fails the
 * stream for good with its error code, a failed output stream that writes nothing, and the width
 * assertion. Each test builds the expected bytes with bytes(), so the wire image is checked byte
 * for byte.
 */
#include "wire.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "expect_assert.h"

using namespace QVdepHivro100;

namespace {

// static_cast keeps the low eight bits of each value, so 0xFF gives the same char the stream
// writes for 0xFF.
std::string bytes(std::initializer_list<int> l) {
    std::string s;
    for (int b : l)
        s += static_cast<char>(b);
    return s;
}

TEST(Wire, WritesBigEndianAndReadsBack) {
    std::stringbuf sb;
    xostream xos(&sb);
    // putInt1(0x1FF) keeps only the low byte 0xFF, and putInt4(0x305) pads on the left to 00 00 03
    // 05.
    xos.putInt2(0x102).putInt4(0x305).putInt1(0x1FF);
    EXPECT_TRUE(xos.isGood());
    EXPECT_EQ(sb.str(), bytes({0x01, 0x02, 0x00, 0x00, 0x03, 0x05, 0xFF}));

    // The get position of the stringbuf is still at the start, so the seven written bytes come
    // back in order.
    xistream xis(&sb);
    unsigned u2 = 0, u4 = 0, u1 = 0;
    xis.getInt2(u2).getInt4(u4).getInt1(u1);
    EXPECT_TRUE(xis.isGood());
    EXPECT_EQ(u2, 0x102u);
    EXPECT_EQ(u4, 0x305u);
    EXPECT_EQ(u1, 0xFFu);
    // All seven bytes are consumed, so no byte is left.
    EXPECT_FALSE(xis.isInAvail());
}

TEST(Wire, WidthsDropHighBytesAndReadsAreUnsigned) {
    struct Case {
        unsigned v;
        int w;
        std::string out;
    } cases[] = {{0x5678, 1, bytes({0x78})},
                 {0x12345678, 2, bytes({0x56, 0x78})},
                 {0x89ABCDEF, 4, bytes({0x89, 0xAB, 0xCD, 0xEF})},
                 {0x12345678, 0, ""}};
    for (const Case& c : cases) {
        std::stringbuf sb;
        xostream(&sb).putInt(c.v, c.w);
        EXPECT_EQ(sb.str(), c.out) << c.w;
    }

    std::stringbuf sb(bytes({0xFF, 0xFE, 0xFF, 0x80, 0, 0, 1}));
    xistream xis(&sb);
    int i2 = -1, i1 = -1, i4 = -1;
    // Signed reads are zero-extended. FF FE as 2 bytes gives 65534, not -2, and 80 00 00 01 as 4
    // bytes gives the int with bit pattern 0x80000001.
    xis.getInt(i2, 2).getInt(i1, 1).getInt(i4, 4);
    EXPECT_EQ(i2, 65534);
    EXPECT_EQ(i1, 255);
    EXPECT_EQ(i4, static_cast<int>(0x80000001u));
    EXPECT_TRUE(xis.isGood());
}

TEST(Wire, WidthZeroReadStoresZeroAndConsumesNothing) {
    std::stringbuf sb(bytes({7}));
    xistream xis(&sb);
    unsigned u = 99;
    xis.getInt(u, 0);
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(xis.isInAvail());
}

TEST(Wire, ShortReadFailsStickyAndLeavesTargetUnchanged) {
    for (int fSigned = 0; fSigned < 2; ++fSigned) {
        // ios::ate puts the put position after the three bytes, so the later sputn appends. The
        // 4-byte read consumes all three bytes before it hits the end.
        std::stringbuf sb(bytes({1, 2, 3}), std::ios::in | std::ios::out | std::ios::ate);
        xistream xis(&sb);
        unsigned u = 42;
        int i = 42;
        if (fSigned)
            xis.getInt(i, 4);
        else
            xis.getInt4(u);
        EXPECT_EQ(u, 42u);
        EXPECT_EQ(i, 42);
        EXPECT_TRUE(xis.isFail());
        EXPECT_STREQ(xis.szErr(), "wire");
        // The unsigned getInt fails with 59 and the signed one with 77.
        EXPECT_EQ(xis.iErr(), fSigned ? 77 : 59);
        std::ostringstream os;
        os << xis;
        EXPECT_EQ(os.str(), fSigned ? "stat=fail (wire) 77" : "stat=fail (wire) 59");

        // The three bytes stay consumed; new input does not revive the stream.
        sb.sputn("\x05\x06", 2);
        xis.getInt1(u);
        EXPECT_EQ(u, 42u);
        EXPECT_FALSE(xis.isInAvail());
        // The failed stream reads nothing, so the appended byte 5 is still next in the buffer.
        EXPECT_EQ(sb.sgetc(), 5);
    }
}

TEST(Wire, FailedOutputStreamWritesNothing) {
    std::stringbuf sb;
    xostream xos(&sb);
    // Any failure reason makes putInt return before it touches the buffer.
    xos.setFailed("x", 1);
    xos.putInt4(0x01020304);
    EXPECT_EQ(sb.str(), "");
}

TEST(Wire, WidthAboveFourOrNegativeAsserts) {
    std::stringbuf sb(bytes({1, 2, 3, 4, 5, 6}));
    xistream xis(&sb);
    xostream xos(&sb);
    unsigned u = 0;
    int i = 0;
    // Widths 5, -1 and 8 fail checkWidth on both streams before any byte is touched.
    EXPECT_QV_ASSERT(xos.putInt(1, 5), "iLen >= 0 && iLen <= 4", "wire");
    EXPECT_QV_ASSERT(xos.putInt(1, -1), "iLen >= 0 && iLen <= 4", "wire");
    EXPECT_QV_ASSERT(xis.getInt(u, 5), "iLen >= 0 && iLen <= 4", "wire");
    EXPECT_QV_ASSERT(xis.getInt(i, 8), "iLen >= 0 && iLen <= 4", "wire");
}

}  // namespace
