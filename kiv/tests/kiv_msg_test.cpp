// Messages, buffers, time and protocols.
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "kiv.h"
#include "kivflat.h"

using namespace QVdepKiv100;

namespace {

// A control with a field, a short field and two bytes of padding after it.
struct PadCtl : KivControl {
    // The third KivControl argument is the number of bytes to clear. Bytes 14 and 15 are padding
    // after _b.
    PadCtl() : KivControl(7, sizeof(PadCtl), sizeof(PadCtl)), _a(0x11223344), _b(0x5566) {}
    // A header that claims more than the object holds.
    explicit PadCtl(size_t s) : KivControl(7, s, sizeof(PadCtl)), _a(1), _b(2) {}
    uint32_t _a;
    uint16_t _b;
};
static_assert(sizeof(PadCtl) == 16);

std::string bytes(const std::stringbuf& sb) { return sb.str(); }

}  // namespace

// ---------------------------------------------------------------------------
// Buffers

TEST(KivMsgBuf, FreshBufferIsEmptyAndMarked) {
    // A fresh buffer has type 0, size 136, nothing to read and no room to write until a limit is
    // set. Its control and data areas are both filled with 0xA5 bytes.
    KivMsgBuf mb;
    EXPECT_EQ(mb.puc()->eType(), 0u);
    EXPECT_EQ(mb.puc()->size(), 136u);
    EXPECT_EQ(mb.pub(), static_cast<KivBuf*>(&mb));
    EXPECT_EQ(mb.pub()->sgetc(), -1);
    EXPECT_FALSE(mb.pub()->canput());
    EXPECT_EQ(mb.cMax(), 512u);
    EXPECT_EQ(mb.pchBase(), mb._mpchData);
    for (unsigned char ch : mb._mpch)
        ASSERT_EQ(ch, 0xA5);
    for (unsigned char ch : mb._mpchData)
        ASSERT_EQ(ch, 0xA5);
    mb.setLimit(1);
    EXPECT_TRUE(mb.canput());
}

// canputnext needs room for two more bytes, canput for one. setCount then makes only the first
// three written bytes readable.
TEST(KivBuf, WriteAndReadCursor) {
    KivMsgBuf mb;
    KivBuf* pup = mb.pup();
    pup->setLimit(512);
    for (int i = 0; i < 511; ++i) {
        ASSERT_TRUE(pup->canputnext());
        pup->sputc(i);
    }
    // Exactly one byte of room left: not the next-but-one.
    EXPECT_TRUE(pup->canput());
    EXPECT_FALSE(pup->canputnext());
    pup->sputc(0xFF);
    EXPECT_FALSE(pup->canput());
    EXPECT_EQ(pup->cDone(), 512u);

    pup->setCount(3);
    EXPECT_EQ(pup->sgetc(), 0);
    EXPECT_EQ(pup->sbumpc_checked(), 0);
    EXPECT_EQ(pup->sbumpc_checked(), 1);
    EXPECT_EQ(pup->sbumpc_checked(), 2);
    EXPECT_EQ(pup->sgetc(), -1);
    EXPECT_EQ(pup->cDone(), 3u);

    char mpch[10] = {};
    KivData ud(mpch, sizeof(mpch));
    // setSize takes the limit from the descriptor's data length (4) and resets the count to 0.
    ud.setSize(KivData(mpch, 4));
    pup->setSize(ud);
    EXPECT_EQ(pup->cDone(), 0u);
    EXPECT_EQ(pup->_pchLimDat - pup->_pchBase, 4);
}

// Each limit past the 512-byte area asserts in unit "kiv" and leaves the data limit where the last
// accepted call set it.
TEST(KivBuf, LimitPastTheAreaIsRefused) {
    KivMsgBuf mb;
    EXPECT_NO_QV_ASSERT(mb.setLimit(512));
    EXPECT_NO_QV_ASSERT(mb.setCount(512));
    EXPECT_NO_QV_ASSERT(KivMsgDownBuf_setDataLim(&mb, 512));
    auto limit = qvtest::catchAssert([&] { mb.setLimit(513); });
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->unit, "kiv");
    auto count = qvtest::catchAssert([&] { mb.setCount(100000); });
    ASSERT_TRUE(count);
    EXPECT_EQ(count->unit, "kiv");
    auto flat = qvtest::catchAssert([&] { KivMsgDownBuf_setDataLim(&mb, 513); });
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->unit, "kiv");
    char big[600];
    KivData ud(big, sizeof(big));
    auto size = qvtest::catchAssert([&] { mb.setSize(ud); });
    ASSERT_TRUE(size);
    EXPECT_EQ(size->unit, "kiv");
    // The refused limits left the cursor where the last good one put it.
    EXPECT_EQ(mb._pchLimDat, mb._pchBase + 512);
}

// ---------------------------------------------------------------------------
// Controls

TEST(KivControlBuf, AssignmentUpToItsFullSize) {
    // KivControlBuf is 136 bytes, so a control claiming 136 bytes is copied whole (byte 127 is
    // checked) and one claiming 137 asserts.
    alignas(8) char mpch[140];
    memset(mpch, 0x3C, sizeof(mpch));
    KivControlStruct hdr = {136, 9};
    memcpy(mpch, &hdr, sizeof(hdr));
    const KivControl& uc136 = *reinterpret_cast<const KivControl*>(mpch);

    KivControlBuf cb;
    EXPECT_NO_QV_ASSERT(cb = uc136);
    EXPECT_EQ(cb.size(), 136u);
    EXPECT_EQ(cb.eType(), 9u);
    EXPECT_TRUE(cb == uc136);
    EXPECT_EQ(static_cast<unsigned char>(cb._mpch[127]), 0x3C);

    hdr._size = 137;
    memcpy(mpch, &hdr, sizeof(hdr));
    EXPECT_QV_ASSERT(cb = uc136, "uc._size <= sizeof(*this)", "kiv");
}

TEST(KivControlBuf, DescriptorsSpanTransportPartAndOwnBytes) {
    KivControlBuf cb;
    // kvBuf spans only the first 128 bytes of the buffer, while kv of a control spans its whole
    // size.
    KivData kvb = cb.kvBuf();
    EXPECT_EQ(kvb.pchBase(), reinterpret_cast<char*>(&cb));
    EXPECT_EQ(kvb.cMax(), 128u);
    EXPECT_EQ(kvb.cData(), 128u);

    PadCtl pc;
    KivData kv = pc.kv();
    EXPECT_EQ(kv.pchBase(), reinterpret_cast<char*>(&pc));
    EXPECT_EQ(kv.cMax(), sizeof(PadCtl));
    EXPECT_EQ(kv.cData(), sizeof(PadCtl));
}

TEST(KivControl, BuiltInPlaceCarriesNoEarlierBytes) {
    // A message buffer that held an earlier, larger control.
    KivMsgBuf mb;
    memset(mb._mpch, 0x5A, sizeof(mb._mpch));
    // Placement construction clears the object's own 16 bytes, padding included, and leaves the
    // rest of the area as it was.
    KivControl* puc = new (mb.puc()) PadCtl;
    ASSERT_EQ(puc, mb.puc());
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(puc);
    EXPECT_EQ(puc->size(), 16u);
    EXPECT_EQ(puc->eType(), 7u);
    EXPECT_EQ(static_cast<PadCtl*>(puc)->_a, 0x11223344u);
    EXPECT_EQ(pb[14], 0);  // padding
    EXPECT_EQ(pb[15], 0);
    // Beyond the control the old bytes stay; a transport copies _size bytes.
    for (size_t i = 16; i < 136; ++i)
        ASSERT_EQ(pb[i], 0x5A) << i;
}

TEST(KivControl, ExplicitSizeLargerThanObjectClearsOnlyTheObject) {
    KivMsgBuf mb;
    memset(mb._mpch, 0x5A, sizeof(mb._mpch));
    KivControl* puc = new (mb.puc()) PadCtl(100);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(puc);
    EXPECT_EQ(puc->size(), 100u);
    EXPECT_EQ(pb[14], 0);  // the object's own padding
    for (size_t i = sizeof(PadCtl); i < 136; ++i)
        ASSERT_EQ(pb[i], 0x5A) << i;
}

// Equality compares the size field and the first size bytes, so a one-field change or a different
// size makes two controls unequal.
TEST(KivControl, EqualityOverSizeBytes) {
    PadCtl a, b;
    EXPECT_TRUE(a == b);
    b._b = 1;
    EXPECT_FALSE(a == b);
    KivControl h(7, sizeof(KivControl));
    EXPECT_FALSE(a == h);
}

// The stream is left in hex, so 26 is written as "1a" right after "type=0x0", giving "0x01a".
TEST(KivControl, PrintsSizeAndTypeLeavingHex) {
    std::ostringstream os;
    KivControlBuf cb;
    os << static_cast<const KivControl&>(cb);
    EXPECT_EQ(os.str(), "size=136 type=0x0");
    os << 26;
    EXPECT_EQ(os.str(), "size=136 type=0x01a");

    std::ostringstream osm;
    KivMsgBuf mb;
    // A message buffer prints its control, the address of its KivBuf base and a newline.
    mb = PadCtl();
    osm << mb;
    std::ostringstream expect;
    expect << "size=16 type=0x7 " << static_cast<const void*>(static_cast<KivBuf*>(&mb)) << "\n";
    EXPECT_EQ(osm.str(), expect.str());
}

// ---------------------------------------------------------------------------
// Copies between caller buffers and messages

TEST(KivCopy, MessageToCallerBuffer) {
    // The copy length is the number of bytes written (0, then 3). Nine bytes exceed the 8-byte
    // caller area and assert. A null caller area asserts once there is anything to copy.
    KivMsgBuf mb;
    char mpch[8];
    memset(mpch, '.', sizeof(mpch));
    KivData ud(mpch, sizeof(mpch));

    copy(&ud, &mb);  // nothing written: nothing copied, length 0
    EXPECT_EQ(ud.cData(), 0u);
    EXPECT_EQ(mpch[0], '.');
    KivData udNull(nullptr, 0);
    EXPECT_NO_QV_ASSERT(copy(&udNull, &mb));

    mb.setLimit(3);
    putbuf(&mb, "abc", 3);
    copy(&ud, &mb);
    EXPECT_EQ(ud.cData(), 3u);
    EXPECT_EQ(std::string(mpch, 4), "abc.");

    mb.setLimit(9);
    putbuf(&mb, "123456789", 9);
    EXPECT_QV_ASSERT(copy(&ud, &mb), "pud->_pchBase && c <= pud->_pchLimBuf-pud->_pchBase", "kiv_driver");
    EXPECT_QV_ASSERT(copy(&udNull, &mb), "pud->_pchBase && c <= pud->_pchLimBuf-pud->_pchBase", "kiv_driver");
}

TEST(KivCopy, CallerBufferToMessage) {
    // Copying from a caller area sets the message's limit to its length with nothing consumed, so
    // getbuf returns 5. 513 bytes exceed cMax and assert.
    KivMsgBuf mb;
    char mpch[600];
    memset(mpch, 'x', sizeof(mpch));
    KivData ud(mpch, 5);
    copy(&mb, &ud);
    EXPECT_EQ(mb.cDone(), 0u);
    EXPECT_EQ(mb._pchLimDat - mb._pchBase, 5);
    char out[16];
    EXPECT_EQ(getbuf(out, sizeof(out), &mb), 5u);

    KivData udBig(mpch, 513);
    EXPECT_QV_ASSERT(copy(&mb, &udBig), "pum->pchBase() && c <= pum->cMax()", "kiv_driver");
}

TEST(KivCopy, GetbufAndPutbufStopAt512) {
    // putbuf stops at the 512-byte limit. getbuf stops at the count and returns 0 once everything
    // is read. 10 readable bytes split as 4 to the array and 6 to the stringbuf.
    KivMsgBuf mb;
    mb.setLimit(512);
    std::string sg(700, 'q');
    EXPECT_EQ(putbuf(&mb, sg), 512u);
    EXPECT_FALSE(mb.canput());

    mb.setCount(512);
    std::vector<char> out(1000);
    EXPECT_EQ(getbuf(out.data(), out.size(), &mb), 512u);
    EXPECT_EQ(getbuf(out.data(), out.size(), &mb), 0u);

    mb.setCount(10);
    EXPECT_EQ(getbuf(out.data(), 4, &mb), 4u);
    std::stringbuf sb;
    EXPECT_EQ(getbuf(&sb, &mb), 6u);
    EXPECT_EQ(sb.str(), "qqqqqq");

    mb.setLimit(2);
    EXPECT_QV_ASSERT(putbuf(&mb, "abc", 3), "pup->canput()", "kiv");
}

// ---------------------------------------------------------------------------
// Time

TEST(KivTime, Addition) {
    // Sums carry nanoseconds of 10^9 and more into seconds. For example, 4294967295 ns +
    // 4294967295 ns = 8589934590 ns, which is 8 s and 589934590 ns.
    struct Case {
        Time a, b, sum;
    } cases[] = {
        {Time(1, 999999999), Time(0, 1), Time(2, 0)},
        {Time(1, 500000000), Time(2, 400000000), Time(3, 900000000)},
        {Time(0, 999999999), Time(0, 999999999), Time(1, 999999998)},
        {Time(7, 0), Time(0, 0), Time(7, 0)},
        // Nanosecond fields of 10^9 and more, as they may arrive from outside.
        {Time(0, 1000000000), Time(0, 0), Time(1, 0)},
        {Time(0, 3000000000u), Time(1, 999999999), Time(4, 999999999)},
        {Time(0, 4294967295u), Time(0, 4294967295u), Time(8, 589934590)},
        // A sum past the largest time saturates to the largest time, so it is
        // never smaller than either term.
        {Time(4294967295u, 0), Time(1, 0), Time(4294967295u, 999999999)},
        {Time(4294967295u, 999999999), Time(0, 1), Time(4294967295u, 999999999)},
        {Time(4294967295u, 900000000), Time(0, 200000000), Time(4294967295u, 999999999)},
        {Time(4000000000u, 0), Time(4000000000u, 5), Time(4294967295u, 999999999)},
        // Reaching the largest seconds exactly is no saturation.
        {Time(4294967294u, 600000000), Time(0, 500000000), Time(4294967295u, 100000000)},
    };
    for (const Case& c : cases) {
        Time r = c.a + c.b;
        EXPECT_TRUE(r == c.sum) << c.a << " + " << c.b << " = " << r;
    }
}

TEST(KivTime, ComparisonAndOutput) {
    // Seconds are compared first; nanoseconds decide only when the seconds are equal.
    EXPECT_TRUE(Time(2, 0) >= Time(1, 999999999));
    EXPECT_FALSE(Time(1, 999999999) >= Time(2, 0));
    EXPECT_TRUE(Time(1, 5) >= Time(1, 5));
    EXPECT_FALSE(Time(1, 4) >= Time(1, 5));
    EXPECT_FALSE(Time(1, 4) == Time(1, 5));

    std::ostringstream os;
    // Time is written in decimal as seconds:nanoseconds, even with hex set on the stream.
    os << std::hex << Time(1, 500000000);
    EXPECT_EQ(os.str(), "1:500000000");
    KivTimespec ts = {3, 4};
    Time t(ts);
    EXPECT_TRUE(t == Time(3, 4));
}

TEST(KivTime, WireForm) {
    std::stringbuf sb;
    xostream xo(&sb);
    xmarshal(xo, Time(1, 500000000));
    EXPECT_TRUE(xo.isGood());
    EXPECT_EQ(bytes(sb), std::string("\x00\x00\x00\x01\x1D\xCD\x65\x00", 8));

    xistream xi(&sb);
    Time t;
    xunmarsh(xi, t);
    EXPECT_TRUE(xi.isGood());
    EXPECT_TRUE(t == Time(1, 500000000));

    // Short input: the stream fails; a following read changes nothing.
    std::stringbuf sbShort(std::string("\x00\x00\x00\x02\x00", 5));
    // The short input holds the seconds but not the nanoseconds. The test expects tv_sec to be
    // updated while tv_nsec keeps 9.
    xistream xs(&sbShort);
    Time t2(9, 9);
    xunmarsh(xs, t2);
    EXPECT_TRUE(xs.isFail());
    EXPECT_EQ(t2.tv_sec, 2u);
    EXPECT_EQ(t2.tv_nsec, 9u);
}

// ---------------------------------------------------------------------------
// Protocols

TEST(KivProto, SignatureMatching) {
    // A client matches when its signature is a prefix of the server's, so an empty client matches
    // any server. A longer or different client does not match.
    struct Case {
        const char* server;
        const char* client;
        bool match;
    } cases[] = {
        {"abc", "ab", true},    {"abc", "abc", true}, {"abc", "", true}, {"abc", "abd", false},
        {"abc", "abcd", false}, {"ab", "abc", false}, {"", "", true},    {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KivProto::match(c.server, c.client), c.match) << c.server << " / " << c.client;
        KivProto server(c.server, "srv");
        KivProto client(c.client, "cli");
        EXPECT_EQ(server.match(c.client), c.match);
        EXPECT_EQ(server == client, c.match);
        // KivProto_match gives the same result for sizes 0, 1 and 1000, and reports it as 1 or 0.
        for (size_t s : {size_t(0), size_t(1), size_t(1000)})
            EXPECT_EQ(KivProto_match(&server, c.client, s), c.match ? 1 : 0);
    }
    KivProto p("sig", "gxx");
    EXPECT_STREQ(KivProto_szProto(&p), "sig");
    EXPECT_STREQ(KivProto_szName(&p), "gxx");
}

// For types 0 to 2, the base marshal writes the type as a single byte. Type 5 fails the stream
// with "kiv" and 179 and writes nothing.
TEST(KivProto, BaseMarshal) {
    KivProto pr("x", "x");
    for (unsigned e : {0u, 1u, 2u}) {
        std::stringbuf sb;
        xostream xo(&sb);
        KivControl uc(int(e), sizeof(KivControl));
        pr.marshal(xo, &uc);
        EXPECT_TRUE(xo.isGood());
        EXPECT_EQ(bytes(sb), std::string(1, char(e)));
    }
    std::stringbuf sb;
    xostream xo(&sb);
    KivControl uc5(5, sizeof(KivControl));
    pr.marshal(xo, &uc5);
    EXPECT_TRUE(xo.isFail());
    EXPECT_STREQ(xo.szErr(), "kiv");
    EXPECT_EQ(xo.iErr(), 179);
    EXPECT_EQ(bytes(sb), "");
}

TEST(KivProto, BaseUnmarshalFollowsTheReaderOrder) {
    KivProto pr("x", "x");
    // Type byte 1, then a byte that belongs to the next message.
    std::stringbuf sb(std::string("\x01\x77", 2));
    xistream xi(&sb);
    KivControlBuf cb;
    // xunmarsh reads the type byte, and unmarsh then consumes no more. Type 3 fails the stream
    // with "kiv" and 167.
    xunmarsh(xi, cb);
    ASSERT_TRUE(xi.isGood());
    pr.unmarsh(xi, cb, &cb);
    EXPECT_TRUE(xi.isGood());
    EXPECT_EQ(cb.eType(), 1u);
    EXPECT_EQ(cb.size(), sizeof(KivControl));
    EXPECT_EQ(sb.sgetc(), 0x77);  // no further byte consumed

    std::stringbuf sb3(std::string("\x03\x77", 2));
    xistream xi3(&sb3);
    KivControlBuf cb3;
    xunmarsh(xi3, cb3);
    pr.unmarsh(xi3, cb3, &cb3);
    EXPECT_TRUE(xi3.isFail());
    EXPECT_STREQ(xi3.szErr(), "kiv");
    EXPECT_EQ(xi3.iErr(), 167);

    // Marshal then read back a framework control.
    std::stringbuf sbr;
    xostream xo(&sbr);
    KivControl uc2(2, sizeof(KivControl));
    pr.marshal(xo, &uc2);
    xistream xr(&sbr);
    KivControlBuf cbr;
    xunmarsh(xr, cbr);
    pr.unmarsh(xr, cbr, &cbr);
    EXPECT_TRUE(xr.isGood());
    EXPECT_TRUE(static_cast<const KivControl&>(cbr) == uc2);
}

// Whether the stream is failed or bad, marshal and unmarsh leave the status and error already set
// (unit "wire", 59) in place.
TEST(KivProto, FailedStreamKeepsItsFirstFailure) {
    KivProto pr("x", "x");
    KivControl uc5(5, sizeof(KivControl));
    for (Failable::StatE e : {Failable::E_FAIL, Failable::E_BAD}) {
        std::stringbuf sb;
        xostream xo(&sb);
        xo.setStat(e, "wire", 59);
        pr.marshal(xo, &uc5);
        EXPECT_EQ(xo.eStat(), e);
        EXPECT_STREQ(xo.szErr(), "wire");
        EXPECT_EQ(xo.iErr(), 59);

        xistream xi(&sb);
        xi.setStat(e, "wire", 59);
        KivControlBuf cb;
        cb._eType = 3;
        pr.unmarsh(xi, cb, &cb);
        EXPECT_EQ(xi.eStat(), e);
        EXPECT_STREQ(xi.szErr(), "wire");
        EXPECT_EQ(xi.iErr(), 59);
    }
}
