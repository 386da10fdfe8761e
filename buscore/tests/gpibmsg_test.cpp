// The bus messages in memory: construction, accessors, downcasts, printing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "gpibmsg.h"

using namespace QVdepGpib100;
using QVdepKiv100::KivControlBuf;

namespace {

// Returns what operator<< writes for v, so printing can be compared as a string.
template <class T>
std::string printed(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

// A control buffer whose storage holds the bytes of an earlier message.
struct DirtyBuf : KivControlBuf {
    // The 0xA5 fill stands for bytes left by an earlier message. A constructor that skipped a byte
    // would leave 0xA5 there and fail the zero checks.
    DirtyBuf() { std::memset(_mpch, 0xA5, sizeof(_mpch)); }
};

// One row per message type: its name for traces, how to build it, its type number and its expected
// size.
struct TypeRow {
    const char* szName;
    // Builds the message with placement new into the given storage and returns its KivControl
    // base.
    std::function<KivControl*(void*)> build;  // built in place
    uint32_t eType;
    uint32_t size;
};

// Row maker for a default-constructible message type T.
template <class T>
TypeRow row(const char* sz, uint32_t eType, uint32_t size) {
    // The lambda has no captures; T alone decides what it builds.
    return {sz, [](void* pv) -> KivControl* { return new (pv) T(); }, eType, size};
}

}  // namespace

// For each of the 33 message types, checks the header's type number and size and that the body is
// cleared. It also checks that no byte past the message is written.
TEST(GpibMsg, EveryTypeHasItsNumberAndSize) {
    const TypeRow rows[] = {
        row<GpibNop>("GpibNop", 4, 8),
        row<GpibPeek>("GpibPeek", 5, 12),
        row<GpibPoke>("GpibPoke", 6, 16),
        row<GpibSta>("GpibSta", 7, 20),
        row<GpibTrf>("GpibTrf", 8, 24),
        row<GpibInit>("GpibInit", 9, 24),
        row<GpibFini>("GpibFini", 10, 8),
        row<GpibCmd>("GpibCmd", 11, 24),
        row<GpibCwr>("GpibCwr", 12, 44),
        row<GpibCrd>("GpibCrd", 13, 44),
        row<GpibResp>("GpibResp", 14, 20),
        row<GpibRdResp>("GpibRdResp", 15, 28),
        row<GpibWrResp>("GpibWrResp", 16, 24),
        row<GpibInfoResp>("GpibInfoResp", 17, 32),
        row<GpibIfc>("GpibIfc", 18, 16),
        row<GpibRen>("GpibRen", 19, 12),
        row<GpibWait>("GpibWait", 20, 24),
        row<GpibLnReq>("GpibLnReq", 21, 8),
        row<GpibLnResp>("GpibLnResp", 22, 24),
        row<GpibCsm>("GpibCsm", 23, 16),
        row<GpibIst>("GpibIst", 24, 12),
        row<GpibRtl>("GpibRtl", 25, 8),
        row<GpibPpc>("GpibPpc", 26, 16),
        row<GpibRpp>("GpibRpp", 27, 8),
        row<GpibRppResp>("GpibRppResp", 28, 24),
        row<GpibAbo>("GpibAbo", 29, 8),
        row<GpibDeviceStatus>("GpibDeviceStatus", 30, 12),
        row<GpibDeviceOutput>("GpibDeviceOutput", 31, 12),
        row<GpibDeviceEomAck>("GpibDeviceEomAck", 32, 8),
        row<GpibDeviceInitAck>("GpibDeviceInitAck", 33, 8),
        row<GpibDeviceInput>("GpibDeviceInput", 34, 16),
        row<GpibDeviceEvent>("GpibDeviceEvent", 35, 16),
        row<GpibDeviceStatusReport>("GpibDeviceStatusReport", 36, 20),
    };
    // Keeps the table from losing or gaining a row unnoticed.
    ASSERT_EQ(std::size(rows), 33u);
    for (const TypeRow& r : rows) {
        SCOPED_TRACE(r.szName);
        // A fresh dirty buffer for each row, so one type's clearing cannot hide another's.
        DirtyBuf cb;
        // The message is built over the dirty bytes, not over zeroed storage.
        KivControl* pc = r.build(&cb);
        EXPECT_EQ(pc->_eType, r.eType);
        EXPECT_EQ(pc->_size, r.size);
        // Every byte after the header is cleared, except GpibTermIn's
        // END flag, which starts at 1.
        const auto* pb = reinterpret_cast<const unsigned char*>(pc);
        // Bytes 0 to 7 are the header with type and size. Only the bytes from 8 up to the message
        // size are the body being checked.
        for (uint32_t i = 8; i < r.size; ++i) {
            // Type 13 is GpibCrd, whose byte 12 holds the END flag that the constructor sets to 1.
            unsigned expect = (r.eType == 13 && i == 12) ? 1 : 0;
            EXPECT_EQ(pb[i], expect) << "byte " << i;
        }
        // Nothing beyond the message is touched.
        EXPECT_EQ(pb[r.size], 0xA5);
    }
}

// Checks the values a freshly built message starts with, and that construction writes only the
// message's own bytes.
TEST(GpibMsg, ConstructorDefaults) {
    GpibCrd crd;
    // A read's termination defaults to deleting END, with no EOS bytes and EOS compared on all 8
    // bits.
    EXPECT_EQ(crd.termIn().cEos(), 0u);
    EXPECT_TRUE(crd.termIn().fDelEnd());
    EXPECT_FALSE(crd.termIn().fEos7());
    EXPECT_EQ(crd.tiTmo().tv_sec, 0u);
    EXPECT_EQ(crd.tiTmo().tv_nsec, 0u);
    EXPECT_EQ(crd.cMax(), 0u);

    // The EOS bytes start at 0, so two fresh reads compare equal whatever
    // their storage held before.
    DirtyBuf a, b;
    // The two buffers are dirtied with different patterns, so they can only compare equal if
    // construction overwrote every byte the comparison looks at.
    std::memset(b._mpch, 0x5A, sizeof(b._mpch));
    new (&a) GpibCrd();
    new (&b) GpibCrd();
    EXPECT_TRUE(a == b);
    GpibTermIn ti;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ti._mpchEos[i], 0u);

    // An explicit size is kept, a derived size reaches the header.
    EXPECT_EQ(GpibResp(14, 100)._size, 100u);
    // Building it clears the message's own bytes and nothing behind them.
    DirtyBuf big;
    // The whole buffer, header included, is filled so that every byte past the GpibCmd object can
    // be checked afterwards.
    std::memset(static_cast<void*>(&big), 0x5A, sizeof(big));
    // Passing the type number and 100 sets the header size to 100 while the object itself stays
    // sizeof(GpibCmd).
    GpibCmd* pcmd = new (&big) GpibCmd(GpibCmd::c_eType, 100);
    EXPECT_EQ(pcmd->_size, 100u);
    EXPECT_EQ(pcmd->iTrans(), 0u);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(&big);
    // Construction stops at the object's own size even though the header claims 100 bytes.
    for (size_t i = sizeof(GpibCmd); i < sizeof(big); ++i)
        ASSERT_EQ(pb[i], 0x5A) << i;
    // The default constructor derives the size from the type, 16 for GpibPoke.
    EXPECT_EQ(GpibPoke()._size, 16u);
    // GpibInfo keeps its three arguments as given, including 255 in fLinec.
    EXPECT_EQ(GpibInfo(GCA_QC22, 7, 255).eArch(), GCA_QC22);
    EXPECT_EQ(GpibInfo(GCA_QC22, 7, 255).cIntr(), 7u);
    EXPECT_EQ(GpibInfo(GCA_QC22, 7, 255).fLinec(), 255u);
}

// Checks that setters return the derived message type, so calls chain, and that boolean setters
// store 1.
TEST(GpibMsg, AccessorsStoreFlagsAsZeroOrOneAndChain) {
    GpibCwr cwr;
    // Setters of a base part keep the derived type.
    cwr.iTrans(0x1234).fLast(true).tiTmo(Time(3, 5)).termOut().fEos7(true);
    cwr.termOut().chEos(0x0A).fEnd(true).fEoiEos(false).fHighSpeed(true);
    // Each value set in the chain is read back from the field it landed in.
    EXPECT_EQ(cwr._iTrans, 0x1234u);
    EXPECT_EQ(cwr._fLast, 1u);
    EXPECT_EQ(cwr._tiTmo.tv_sec, 3u);
    EXPECT_EQ(cwr.termOut()._fEnd, 1u);
    EXPECT_EQ(cwr.termOut()._fHighSpeed, 1u);

    // Receivers test a flag for not 0.
    cwr._fLast = 0x80;
    // The getter treats any nonzero value as true, not only 1.
    EXPECT_TRUE(cwr.fLast());
    // EOS bytes read back as their low 8 bits.
    cwr.termOut()._chEos = 0x10A;
    // 0x10A in the field reads back as 0x0A.
    EXPECT_EQ(cwr.termOut().chEos(), 0x0A);

    // Error code, error number and status flags set through one chain.
    GpibResp resp;
    resp.eErr(E_TMO).iErr(298).fStat(F_CIC | F_REM);
    EXPECT_EQ(resp.eErr(), E_TMO);
    // F_CIC and F_REM together store 0x24 in _fStat.
    EXPECT_EQ(resp._fStat, 0x24u);
}

// Indexes outside the three EOS slots read as 0, and writes to them change nothing.
TEST(GpibMsg, EosIndexOutsideTheArrayIsRefused) {
    GpibCrd crd;
    crd.termIn().cEos(3).chEos(0, 'a').chEos(1, 'b').chEos(2, 'c');
    // A count a sender chose must not lead a receiver past the array.
    crd._cMax = 0x77;
    // Covers the first index past the end, indexes further out, and a negative one.
    for (int i : {3, 4, 100, -1}) {
        // Each out-of-range read returns 0 and is followed by an out-of-range write of 'x'.
        EXPECT_EQ(crd.termIn().chEos(i), 0) << i;
        crd.termIn().chEos(i, 'x');
    }
    // The three set bytes survive the out-of-range writes.
    EXPECT_EQ(crd.termIn().chEos(0), 'a');
    EXPECT_EQ(crd.termIn().chEos(2), 'c');
    // _tiTmo and the 0x77 in _cMax are unchanged, so no out-of-range write landed on them.
    EXPECT_EQ(crd._tiTmo.tv_sec, 0u);
    EXPECT_EQ(crd._cMax, 0x77u);
}

// The pGpib* casts accept a message by its type number alone. A base cast accepts its derived
// types, and each accepted cast returns the same address.
TEST(GpibMsg, DowncastsGoByTypeNumberOnly) {
    KivControlBuf cb;
    struct Case {
        uint32_t eType;
        std::function<const void*(KivControl*)> cast;
        bool fAccept;
    };
    // Some bases accept several numbers: peek takes 5 and 6, transfer takes 8, 11 and 12, response
    // takes 14 to 17, 22 and 28, and device status takes 30, 34 and 35. A derived cast refuses its
    // base's number, as with 11 and pGpibCwr.
    const Case cases[] = {
        {5, [](KivControl* p) { return pGpibPeek(p); }, true},
        {6, [](KivControl* p) { return pGpibPeek(p); }, true},
        {6, [](KivControl* p) { return pGpibPoke(p); }, true},
        {5, [](KivControl* p) { return pGpibPoke(p); }, false},
        {8, [](KivControl* p) { return pGpibTrf(p); }, true},
        {11, [](KivControl* p) { return pGpibTrf(p); }, true},
        {12, [](KivControl* p) { return pGpibTrf(p); }, true},
        {13, [](KivControl* p) { return pGpibTrf(p); }, false},
        {11, [](KivControl* p) { return pGpibCwr(p); }, false},
        {14, [](KivControl* p) { return pGpibResp(p); }, true},
        {15, [](KivControl* p) { return pGpibResp(p); }, true},
        {16, [](KivControl* p) { return pGpibResp(p); }, true},
        {17, [](KivControl* p) { return pGpibResp(p); }, true},
        {22, [](KivControl* p) { return pGpibResp(p); }, true},
        {28, [](KivControl* p) { return pGpibResp(p); }, true},
        {18, [](KivControl* p) { return pGpibResp(p); }, false},
        {30, [](KivControl* p) { return pGpibDeviceStatus(p); }, true},
        {34, [](KivControl* p) { return pGpibDeviceStatus(p); }, true},
        {35, [](KivControl* p) { return pGpibDeviceStatus(p); }, true},
        {36, [](KivControl* p) { return pGpibDeviceStatus(p); }, false},
        {14, [](KivControl* p) { return pGpibRdResp(p); }, false},
        {4, [](KivControl* p) { return pGpibNop(p); }, true},
        {0, [](KivControl* p) { return pGpibNop(p); }, false},
        {36, [](KivControl* p) { return pGpibDeviceStatusReport(p); }, true},
    };
    for (const Case& c : cases) {
        cb._eType = c.eType;
        // An impossible size of 2 proves the casts never read the size field.
        cb._size = 2;  // the size is never looked at
        // The same raw buffer is retyped for each case by changing only _eType.
        const void* pv = c.cast(&cb);
        EXPECT_EQ(pv != nullptr, c.fAccept) << "type " << c.eType;
        if (pv) {
            EXPECT_EQ(pv, static_cast<const void*>(&cb));
        }
    }
    // A null message casts to null rather than being read.
    EXPECT_EQ(pGpibResp(static_cast<KivControl*>(nullptr)), nullptr);

    GpibFini fini;
    GpibInit init;
    // isGpibFini tells a fini message from an init message.
    EXPECT_TRUE(isGpibFini(&fini));
    EXPECT_FALSE(isGpibFini(&init));
}

// Numbers print in hex until a time is printed. After a time, the stream stays in decimal, as
// cMax=512 and iTrans=26 show.
TEST(GpibMsg, PrintsInTheStreamsCurrentBase) {
    GpibResp resp;
    resp.eErr(E_TMO).iErr(298).fStat(0x24);
    // 298 prints as 12a, and type 14 as 0xe.
    EXPECT_EQ(printed(resp), "size=20 type=0xe eErr=6 iErr=12a fStat=24");

    GpibCrd crd;
    crd.termIn().cEos(1).fDelEnd(true).fEos7(false).chEos(0, 10);
    crd.tiTmo(Time(10, 0)).cMax(512);
    // The single EOS byte 10 prints as a, and the two unused slots print as 0.
    EXPECT_EQ(printed(crd),
              "size=44 type=0xd termIn= cEos=1 fDelEnd=1 fEos7=0 chEos= a 0 0 tiTmo=10:0 cMax=512");

    GpibLnResp ln;
    ln.fStat(0xC1);
    // GpibLnResp holds a second fStat beside the one in its GpibResp base. The cast reaches the
    // base's field, and the plain call reaches the derived one.
    static_cast<GpibResp&>(ln).fStat(0x14);
    // The base part's fStat (14) prints before the derived one (c1).
    EXPECT_EQ(printed(ln), "size=24 type=0x16 eErr=0 iErr=0 fStat=14 fStat=c1");

    // Derived types print their base part first; after a time, decimal.
    GpibCwr cwr;
    // The time 1 s and 500000000 ns comes first in the output, so every field after it prints in
    // decimal.
    cwr.tiTmo(Time(1, 500000000)).iTrans(26).fLast(true);
    cwr.termOut().chEos(13).fEnd(true);
    EXPECT_EQ(printed(cwr),
              "size=44 type=0xc tiTmo=1:500000000 iTrans=26 fLast=1 termOut= chEos=13 fEnd=1 "
              "fEoiEos=0 fEos7=0 fHighSpeed=0");

    GpibInfoResp info;
    info.info(GpibInfo(GCA_QC21, 26, 255));
    // No time is printed here, so 26 and 255 appear as 1a and ff.
    EXPECT_EQ(printed(info), "size=32 type=0x11 eErr=0 iErr=0 fStat=0 info= eArch=1 cIntr=1a fLinec=ff");
    GpibDeviceEvent ev;
    ev.fStat(0x30).eEvent('t');
    // The event 't' prints as its character code in hex, 74.
    EXPECT_EQ(printed(ev), "size=16 type=0x23 fStat=30 eEvent=74");
    // A message with no body prints only its header.
    EXPECT_EQ(printed(GpibNop()), "size=8 type=0x4");
}
