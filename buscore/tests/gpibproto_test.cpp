// Wire form and signature texts of the three bus-core protocols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gpibproto.h"

using namespace QVdepGpib100;
using QVdepKiv100::KivControlBuf;

namespace {

typedef std::vector<unsigned char> Bytes;

// The three protocol objects are built once and shared by every test below; each one marshals and
// unmarshals only through const members.
const Gpib_gco_Proto gco;
const Gpib_gdi_Proto gdi;
const Gpib_gti_Proto gti;

// Holds the bytes written together with the stream's status. The bytes are kept even when the
// write failed, so a test can check that nothing was written.
struct Marshalled {
    Bytes bytes;
    QVdepHivro100::Failable status;
};

// Writes uc through pup into an in-memory buffer and copies out every byte that reached it. The
// xostream converts to the returned Failable, which carries its fail text and number.
Marshalled marshalled(const KivProto& pup, const KivControl& uc) {
    std::stringbuf sb;
    xostream xo(&sb);
    pup.marshal(xo, &uc);
    const std::string s = sb.str();
    return {Bytes(s.begin(), s.end()), xo};
}

// Reads one control the way every reader does: the type byte, then the
// protocol's unmarsh with the same buffer as header and target. Returns the
// stream's status; *pcLeft receives the number of unread bytes.
QVdepHivro100::Failable unmarshalled(const KivProto& pup, const Bytes& b, KivControlBuf& cb,
                                     size_t* pcLeft = nullptr) {
    std::stringbuf sb(std::string(b.begin(), b.end()));
    xistream xi(&sb);
    // Reads only the header, which is the type byte, into the buffer seen as its KivControl base.
    // If this read fails, unmarsh is never called.
    xunmarsh(xi, static_cast<KivControl&>(cb));
    if (xi.isGood())
        pup.unmarsh(xi, cb, &cb);
    if (pcLeft)
        *pcLeft = size_t(sb.in_avail());
    return xi;
}

// A stream buffer that takes at most n bytes.
class SmallBuf : public std::streambuf {
public:
    // The put area is exactly n bytes and overflow is not overridden, so a write past n fails
    // instead of growing the buffer. With n of 0, even the first byte is refused.
    explicit SmallBuf(size_t n) : _b(n) { setp(_b.data(), _b.data() + n); }
    // Returns the number of bytes stored so far, which never exceeds n.
    size_t cPut() const { return size_t(pptr() - pbase()); }

private:
    std::vector<char> _b;
};

}  // namespace

TEST(GpibProto, SignatureTexts) {
    // gti's text is pinned here as a literal. The join checks below then rest on at least one
    // fixed text, so they cannot merely agree with an element map that is wrong.
    EXPECT_STREQ(gti.szProto(),
                 "(/Int1:u_int/)((/Int1:u_int/)/Int1:u_int/)(//)(/Int4:u_int,Int4:u_int,Int4:u_int/)"
                 "((/Int4:u_int,Int4:u_int,Int4:u_int/)//(/Int1:u_int,Int4:u_int,Int4:u_int/))");

    // The element of every type; each protocol's text is its elements joined.
    const std::map<std::string, std::string> elem = {
        {"GpibIfConf", "(/Int1:bool,Int1:u_int,Int1:bool,Int1:u_int/)"},
        {"GpibTermOut", "(/Int1:char,Int1:bool,Int1:bool,Int1:bool,Int1:bool/)"},
        {"GpibTermIn", "(/Int1:u_int,Int1:bool,Int1:bool,Int1:char/)"},
        {"GpibInfo", "(/Int1:u_int,Int4:u_int,Int4:u_int/)"},
        {"GpibNop", "(//)"},
        {"GpibPeek", "(/Int1:u_int/)"},
        {"GpibPoke", "((/Int1:u_int/)/Int1:u_int/)"},
        {"GpibSta", "(/Int2:u_int,Int1:bool,Int1:bool/)"},
        {"GpibTrf", "(/Int4:u_int,Int1:bool/(/Int4:u_int,Int4:u_int/))"},
        {"GpibInit", "(//(/Int1:bool,Int1:u_int,Int1:bool,Int1:u_int/))"},
        {"GpibFini", "(//)"},
        {"GpibCmd", "((/Int4:u_int,Int1:bool/(/Int4:u_int,Int4:u_int/))//)"},
        {"GpibCwr",
         "((/Int4:u_int,Int1:bool/(/Int4:u_int,Int4:u_int/))//"
         "(/Int1:char,Int1:bool,Int1:bool,Int1:bool,Int1:bool/))"},
        {"GpibCrd", "(/Int4:u_int/(/Int1:u_int,Int1:bool,Int1:bool,Int1:char/),(/Int4:u_int,Int4:u_int/))"},
        {"GpibResp", "(/Int4:u_int,Int4:u_int,Int4:u_int/)"},
        {"GpibRdResp", "((/Int4:u_int,Int4:u_int,Int4:u_int/)/Int1:bool,Int1:bool/)"},
        {"GpibWrResp", "((/Int4:u_int,Int4:u_int,Int4:u_int/)/Int4:u_int/)"},
        {"GpibInfoResp", "((/Int4:u_int,Int4:u_int,Int4:u_int/)//(/Int1:u_int,Int4:u_int,Int4:u_int/))"},
        {"GpibIfc", "(//(/Int4:u_int,Int4:u_int/))"},
        {"GpibRen", "(/Int1:bool/)"},
        {"GpibWait", "(/Int4:u_int,Int4:u_int/(/Int4:u_int,Int4:u_int/))"},
        {"GpibLnReq", "(//)"},
        {"GpibLnResp", "((/Int4:u_int,Int4:u_int,Int4:u_int/)/Int4:u_int/)"},
        {"GpibCsm", "(/Int1:bool,Int1:bool/)"},
        {"GpibIst", "(/Int1:bool/)"},
        {"GpibRtl", "(//)"},
        {"GpibPpc", "(/Int1:bool,Int1:u_int/)"},
        {"GpibRpp", "(//)"},
        {"GpibRppResp", "((/Int4:u_int,Int4:u_int,Int4:u_int/)/Int1:u_int/)"},
        {"GpibAbo", "(//)"},
        {"GpibDeviceStatus", "(/Int4:u_int/)"},
        {"GpibDeviceOutput", "(/Int1:bool/)"},
        {"GpibDeviceEomAck", "(//)"},
        {"GpibDeviceInitAck", "(//)"},
        {"GpibDeviceInput", "((/Int4:u_int/)/Int1:bool/)"},
        {"GpibDeviceEvent", "((/Int4:u_int/)/Int1:u_int/)"},
        {"GpibDeviceStatusReport", "(/Int1:u_int,Int1:u_int,Int1:u_int/)"},
    };
    // Joins the element texts in the order given. An unknown name makes elem.at throw, which fails
    // the test.
    auto join = [&](std::initializer_list<const char*> names) {
        std::string s;
        for (const char* sz : names)
            s += elem.at(sz);
        return s;
    };
    // Order matters: gco's text is these elements in exactly this sequence.
    EXPECT_EQ(gco.szProto(),
              join({"GpibIfConf", "GpibTermOut",  "GpibTermIn", "GpibTrf",  "GpibCmd",    "GpibCwr",
                    "GpibCrd",    "GpibInit",     "GpibFini",   "GpibResp", "GpibRdResp", "GpibWrResp",
                    "GpibInfo",   "GpibInfoResp", "GpibIfc",    "GpibWait", "GpibRen",    "GpibSta",
                    "GpibLnReq",  "GpibLnResp",   "GpibCsm",    "GpibIst",  "GpibRtl",    "GpibPpc",
                    "GpibRpp",    "GpibRppResp",  "GpibAbo"}));
    EXPECT_EQ(gdi.szProto(), join({"GpibResp", "GpibInfoResp", "GpibInit", "GpibFini", "GpibDeviceStatus",
                                   "GpibDeviceInput", "GpibDeviceEvent", "GpibDeviceOutput",
                                   "GpibDeviceEomAck", "GpibDeviceInitAck", "GpibDeviceStatusReport"}));
    EXPECT_EQ(gti.szProto(), join({"GpibPeek", "GpibPoke", "GpibNop", "GpibResp", "GpibInfoResp"}));

    // The pinned lengths catch a change in any element. gco's text, together with its terminator,
    // must also stay under 2048 bytes.
    EXPECT_EQ(std::strlen(gco.szProto()), 1046u);
    EXPECT_EQ(std::strlen(gdi.szProto()), 291u);
    EXPECT_EQ(std::strlen(gti.szProto()), 158u);
    EXPECT_LT(std::strlen(gco.szProto()) + 1, 2048u);
    EXPECT_STREQ(gco.szName(), "gco");
    EXPECT_STREQ(gdi.szName(), "gdi");
    EXPECT_STREQ(gti.szName(), "gti");
}

TEST(GpibProto, TextsMatchOnlyTheirOwnProtocol) {
    EXPECT_TRUE(gco == Gpib_gco_Proto());
    EXPECT_FALSE(gco == gdi);
    EXPECT_FALSE(gdi == gco);
    // A text matches itself.
    EXPECT_TRUE(gti.match(gti.szProto()));
    // The first 100 characters of gti's text.
    const std::string shorter(gti.szProto(), 100);
    // match is not symmetric: the full text matches its own 100-character prefix, but the prefix
    // does not match the full text.
    EXPECT_FALSE(KivProto::match(shorter.c_str(), gti.szProto()));
    EXPECT_TRUE(KivProto::match(gti.szProto(), shorter.c_str()));
}

TEST(GpibProto, ExampleBytes) {
    GpibSta sta;
    // The bytes follow the Sta element: type byte 0x07, then iStb as a big-endian Int2 (0x00
    // 0x41), then fMss as 1 and fNew as 0.
    sta.iStb(0x41).fMss(true).fNew(false);
    EXPECT_EQ(marshalled(gco, sta).bytes, (Bytes{0x07, 0x00, 0x41, 0x01, 0x00}));

    GpibCrd crd;
    crd.termIn().cEos(1).fDelEnd(true).fEos7(false).chEos(0, 0x0A);
    crd.tiTmo(Time(3, 500000000)).cMax(512);
    const Bytes crdBytes = {0x0D, 0x01, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x03, 0x1D, 0xCD, 0x65, 0x00, 0x00, 0x00, 0x02, 0x00};
    // The same bytes, read back, give a 44-byte control that compares equal to crd.
    EXPECT_EQ(marshalled(gco, crd).bytes, crdBytes);
    KivControlBuf cb;
    ASSERT_TRUE(unmarshalled(gco, crdBytes, cb).isGood());
    EXPECT_EQ(cb._size, 44u);
    EXPECT_TRUE(cb == crd);

    // The wire writes a transfer's time-out first; high bytes beyond a
    // field's wire width are dropped.
    GpibCwr cwr;
    // Bytes 1 to 8 are the two time-out words, 01 02 03 04 and 05 06 07 08. Next comes iTrans as
    // A1 A2 A3 A4, then fLast as 1.
    cwr.tiTmo(Time(0x01020304, 0x05060708)).iTrans(0xA1A2A3A4).fLast(true);
    // _chEos 0x10D goes out as the single byte 0x0D, because its high byte is beyond the Int1 wire
    // width.
    cwr.termOut().fEnd(true).fHighSpeed(true)._chEos = 0x10D;
    EXPECT_EQ(marshalled(gco, cwr).bytes,
              (Bytes{0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xA2, 0xA3, 0xA4, 1, 0x0D, 1, 0, 0, 1}));
    GpibPoke poke;
    // iPort 0x1F3 is an Int1 field, so only 0xF3 is written.
    poke.iPort(0x1F3).iVal(0x7F);
    EXPECT_EQ(marshalled(gti, poke).bytes, (Bytes{0x06, 0xF3, 0x7F}));

    GpibInfoResp info;
    // iErr 0x12A takes four bytes (00 00 01 2A) and fStat takes four (00 00 00 24). The info's
    // last value 0xFF goes out as 00 00 00 FF.
    info.eErr(E_TMO).iErr(0x12A).fStat(0x24).info(GpibInfo(GCA_QC22, 0x01020304, 0xFF));
    EXPECT_EQ(marshalled(gdi, info).bytes,
              (Bytes{0x11, 0, 0, 0, 6, 0, 0, 1, 0x2A, 0, 0, 0, 0x24, 2, 1, 2, 3, 4, 0, 0, 0, 0xFF}));

    // A response is 13 bytes in each protocol.
    GpibResp resp;
    resp.eErr(E_NOL).iErr(7).fStat(F_CIC);
    // All three protocols must write the same 13 bytes for a response, each with a good status.
    for (const KivProto* pup : {static_cast<const KivProto*>(&gco), static_cast<const KivProto*>(&gdi),
                                static_cast<const KivProto*>(&gti)}) {
        Marshalled m = marshalled(*pup, resp);
        EXPECT_TRUE(m.status.isGood());
        EXPECT_EQ(m.bytes, (Bytes{0x0E, 0, 0, 0, 12, 0, 0, 0, 7, 0, 0, 0, 4})) << pup->szName();
    }
}

// Every type of a protocol: its wire length, and wire -> memory -> wire
// gives back the same bytes. Types outside the protocol are refused.
TEST(GpibProto, EveryTypeRoundTripsAtItsWireLength) {
    // Maps each type to its wire length, including the type byte. For example, 7 is 5 bytes (the
    // Sta above), 12 and 13 are 19, 14 is 13 and 17 is 22.
    const std::map<uint32_t, size_t> length = {
        {4, 1},   {5, 2},   {6, 3},   {7, 5},   {8, 14},  {9, 5},  {10, 1},  {11, 14}, {12, 19},
        {13, 19}, {14, 13}, {15, 15}, {16, 17}, {17, 22}, {18, 9}, {19, 2},  {20, 17}, {21, 1},
        {22, 17}, {23, 3},  {24, 2},  {25, 1},  {26, 3},  {27, 1}, {28, 14}, {29, 1},  {30, 5},
        {31, 2},  {32, 1},  {33, 1},  {34, 6},  {35, 6},  {36, 4}};
    struct Proto {
        const KivProto& pup;
        int iErrUnknown;
        std::vector<uint32_t> types;
    };
    // gco serves the unbroken range of types 7 to 29.
    std::vector<uint32_t> gcoTypes;
    for (uint32_t e = 7; e <= 29; ++e)
        gcoTypes.push_back(e);
    // Each protocol refuses an unknown type with its own error number under "kivgen".
    const Proto protos[] = {
        {gco, 1362, gcoTypes},
        {gti, 1428, {4, 5, 6, 14, 17}},
        {gdi, 1510, {9, 10, 14, 17, 30, 31, 32, 33, 34, 35, 36}},
    };
    for (const Proto& p : protos) {
        // Types 0 to 40 cover unserved types below, between and above each protocol's set.
        for (uint32_t eType = 0; eType <= 40; ++eType) {
            SCOPED_TRACE(std::string(p.pup.szName()) + " type " + std::to_string(eType));
            const bool fServed = std::find(p.types.begin(), p.types.end(), eType) != p.types.end();
            Bytes in = {static_cast<unsigned char>(eType)};
            // Filler bytes 0x80 + 7i make each position differ, so 0x87, 0x8E and onward, and a
            // misplaced field shows up on the way back. An unserved type is padded to 8 bytes.
            for (size_t i = 1; i < (fServed ? length.at(eType) : 8); ++i)
                in.push_back(static_cast<unsigned char>(0x80 + 7 * i));
            in.push_back(0x55);  // one byte more than the message
            KivControlBuf cb;
            size_t cLeft = 0;
            QVdepHivro100::Failable st = unmarshalled(p.pup, in, cb, &cLeft);
            if (!fServed) {
                EXPECT_TRUE(st.isFail());
                EXPECT_STREQ(st.szErr(), "kivgen");
                EXPECT_EQ(st.iErr(), p.iErrUnknown);
                // A refused read leaves the buffer's size and first byte as they were before the
                // read.
                EXPECT_EQ(cb._size, 136u);  // target untouched
                EXPECT_EQ(static_cast<unsigned char>(cb._mpch[0]), 0xA5);
                continue;
            }
            ASSERT_TRUE(st.isGood());
            EXPECT_EQ(cLeft, 1u);
            EXPECT_EQ(cb._eType, eType);
            // The spare byte is dropped, so the rewritten message must equal the input byte for
            // byte.
            in.pop_back();
            Marshalled out = marshalled(p.pup, cb);
            EXPECT_TRUE(out.status.isGood());
            EXPECT_EQ(out.bytes, in);
        }
    }
}

TEST(GpibProto, Failures) {
    // A type another protocol serves: refused, target left as it was.
    GpibCwr cwr;
    cwr.iTrans(9);
    Bytes b = marshalled(gco, cwr).bytes;
    KivControlBuf cb;
    QVdepHivro100::Failable st = unmarshalled(gti, b, cb);
    EXPECT_STREQ(st.szErr(), "kivgen");
    EXPECT_EQ(st.iErr(), 1428);
    EXPECT_EQ(cb._size, 136u);
    // The header was read before the refusal, so _eType holds gti's rejected type 12.
    EXPECT_EQ(cb._eType, 12u);  // only the type byte was read into the header

    // Input that ends inside a message.
    st = unmarshalled(gco, {0x0B, 0x00, 0x00, 0x00}, cb);
    EXPECT_TRUE(st.isFail());
    EXPECT_STREQ(st.szErr(), "wire");
    EXPECT_EQ(st.iErr(), 59);
    GpibCmd* pcmd = pGpibCmd(&cb);
    ASSERT_NE(pcmd, nullptr);
    EXPECT_EQ(pcmd->iTrans(), 0u);
    EXPECT_FALSE(pcmd->fLast());

    // Framework types: written through the base, never read.
    Marshalled m = marshalled(gco, GpibNop());
    EXPECT_STREQ(m.status.szErr(), "kiv");
    EXPECT_EQ(m.status.iErr(), 179);
    EXPECT_TRUE(m.bytes.empty());
    KivControlBuf empty;
    // A bare 8-byte control with type 0 is written through the base as the single type byte, and
    // the write succeeds.
    empty._size = 8;
    m = marshalled(gdi, empty);
    EXPECT_TRUE(m.status.isGood());
    EXPECT_EQ(m.bytes, Bytes{0x00});
    // Types 0 and 1 are refused on read, each with the reading protocol's unknown-type number.
    st = unmarshalled(gco, {0x00}, cb);
    EXPECT_EQ(st.iErr(), 1362);
    st = unmarshalled(gdi, {0x01}, cb);
    EXPECT_EQ(st.iErr(), 1510);
}

TEST(GpibProto, AMessageThatDoesNotFitFailsTheStream) {
    GpibInfoResp info;
    // Every one of these sizes is smaller than the 22-byte info response. The stream fails with
    // c_iErrDropped, and the buffer ends up filled to exactly its capacity.
    for (size_t cb : {size_t(0), size_t(1), size_t(21)}) {
        SmallBuf sb(cb);
        xostream xo(&sb);
        gco.marshal(xo, &info);
        EXPECT_TRUE(xo.isFail()) << cb;
        EXPECT_STREQ(xo.szErr(), "kivgen");
        EXPECT_EQ(xo.iErr(), c_iErrDropped);
        EXPECT_EQ(sb.cPut(), cb);
    }
    // A buffer of c_cbWireMax takes the whole 22-byte message.
    SmallBuf exact(c_cbWireMax);
    xostream xo(&exact);
    gco.marshal(xo, &info);
    EXPECT_TRUE(xo.isGood());
    EXPECT_EQ(exact.cPut(), 22u);
}
