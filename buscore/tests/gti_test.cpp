// The test protocol on a whole card built through the module: card
// information, register reads and writes, bounds, unknown requests, reply
// buffer shortage, and opening and closing.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "gdev_harness.h"

namespace QVdepGpib100 {
// Sets and reads the card's interrupt-status snapshot, which only is_clear
// changes in the product.
struct GifCardSnapshotProbe {
    static void fill(GifCard& c, unsigned char b) {
        for (unsigned char& x : c._mpis)
            x = b;
    }
    static int byte(const GifCard& c, int k) { return c._mpis[k]; }
};
}  // namespace QVdepGpib100

namespace gdevtest {
namespace {

using namespace qvhw;

int countText(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

// A card with the test driver open, and an external controller that can
// make the chip raise interrupts.
struct GtiRig : Rig {
    Host& h;
    ExternalController& ext;
    explicit GtiRig(int eArch) : h(addCard(eArch)), ext(addExtController(0)) {
        h.open(D_GTI);
        ext.ifc();
    }
    Reply ask(const KivControl& c) { return h.request(D_GTI, c); }
    // Powers the chip on at address 3 with the address-change interrupt
    // enabled, all through Pokes.
    void armAddressInterrupt() {
        for (auto [r, v] : {std::pair{5u, 0x00u}, {4u, 0x31u}, {6u, 3u}, {6u, 0xE0u}, {2u, 0x01u}}) {
            Reply rp = ask(mkPoke(r, v));
            ASSERT_EQ(rp.eErr(), E_OK);
        }
    }
};

TEST(GtiCard, NopReportsArchitectureInterruptsAndLineMask) {
    GtiRig rig(GCA_QC22);
    Reply r = rig.ask(GpibNop());
    ASSERT_EQ(r.eType(), 17u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.info()->info().eArch(), GCA_QC22);
    EXPECT_EQ(r.info()->info().fLinec(), 255u);
    EXPECT_EQ(r.info()->info().cIntr(), 0u);

    rig.armAddressInterrupt();
    ASSERT_TRUE(rig.ext.command({C_UNL, C_LAD + 3}));
    ASSERT_TRUE(rig.ext.command({C_UNL}));
    rig.runFor(kMs);
    EXPECT_EQ(rig.h.gti().cIntr(), 2);
    r = rig.ask(GpibNop());
    EXPECT_EQ(r.info()->info().cIntr(), 2u);

    GtiRig rig7210(GCA_7210);
    r = rig7210.ask(GpibNop());
    EXPECT_EQ(r.info()->info().eArch(), GCA_7210);
    EXPECT_EQ(r.info()->info().fLinec(), 0u);
}

TEST(GtiCard, PeekOfAnInterruptRegisterTakesTheStickyBits) {
    GtiRig rig(GCA_QC21);
    rig.armAddressInterrupt();
    ASSERT_TRUE(rig.ext.command({C_UNL, C_LAD + 3}));
    rig.runFor(kMs);
    // The interrupt read ISR2 (clearing ADSC in the chip); the card kept it.
    EXPECT_EQ(rig.h.chip.peekIsr2() & r7210::ADSC, 0);
    EXPECT_TRUE(rig.h.gifCard().i_was(2, 0x01));
    Reply r = rig.ask(mkPeek(2));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iErr() & 0x01u, 0x01u);
    EXPECT_FALSE(rig.h.gifCard().i_was(2, 0xFF));
    // Nothing new in between: only what the chip reports now.
    r = rig.ask(mkPeek(2));
    EXPECT_EQ(r.iErr() & 0x01u, 0u);
}

TEST(GtiCard, PeekOfOtherRegistersIsRaw) {
    GtiRig rig(GCA_QC21);
    rig.armAddressInterrupt();
    ASSERT_TRUE(rig.ext.command({C_UNL, C_LAD + 3}));
    rig.runFor(kMs);
    rig.h.chip.clearAccessLog();
    Reply r = rig.ask(mkPeek(4));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iErr(), static_cast<uint32_t>(rig.h.chip.peekAdsr()));
    EXPECT_EQ(r.iErr() & r7210::LA, r7210::LA);
    ASSERT_EQ(rig.h.chip.accessLog().size(), 1u);  // one plain read
    EXPECT_FALSE(rig.h.chip.accessLog()[0].write);
    EXPECT_EQ(rig.h.chip.accessLog()[0].reg, 4);
    EXPECT_TRUE(rig.h.gifCard().i_was(2, 0x01));  // sticky bits untouched
}

TEST(GtiCard, PokeWritesThroughTheShadowAndChipResetOnlyByTwoAtFive) {
    GtiRig rig(GCA_QC21);
    rig.armAddressInterrupt();
    EXPECT_FALSE(rig.h.chip.inReset());
    EXPECT_EQ(rig.h.gifCard().written(2), 0x01);
    EXPECT_EQ(rig.h.chip.peekImr2(), 0x01);
    Reply r = rig.ask(mkPoke(5, 3));
    EXPECT_EQ(r.eType(), 14u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iErr(), 0u);
    EXPECT_FALSE(rig.h.chip.inReset());
    r = rig.ask(mkPoke(5, 2));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_TRUE(rig.h.chip.inReset());
}

// The chip reset is the low byte written: a value whose low byte is 2 resets
// the chip and zeroes the snapshot, one whose low byte is not 2 leaves the
// snapshot alone.
TEST(GtiCard, PokeClearsTheSnapshotByTheByteItWrites) {
    GtiRig rig(GCA_QC21);
    GifCard& gc = rig.h.gifCard();
    GifCardSnapshotProbe::fill(gc, 0x5A);
    Reply r = rig.ask(mkPoke(5, 0x203));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(GifCardSnapshotProbe::byte(gc, 0), 0x5A);
    r = rig.ask(mkPoke(5, 0x102));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_TRUE(rig.h.chip.inReset());
    for (int k = 0; k < GifCard::MAX_IREG; ++k)
        EXPECT_EQ(GifCardSnapshotProbe::byte(gc, k), 0) << k;
}

// Registers beyond the card's controller window are refused, the card
// untouched: 8 ports on a plain uPD7210 card, 24 registers on the others.
TEST(GtiCard, RegisterBoundIsTheControllerWindow) {
    struct Case {
        int eArch;
        uint32_t r;
        bool fOk;
    };
    const Case mpcase[] = {
        {GCA_7210, 7, true},  {GCA_7210, 8, false},  {GCA_7210, 23, false}, {GCA_QC21, 19, true},
        {GCA_QC21, 23, true}, {GCA_QC21, 24, false}, {GCA_QC22, 12, true},  {GCA_QC22, 0xFFFFFFFF, false},
    };
    for (const Case& k : mpcase) {
        GtiRig rig(k.eArch);
        for (bool fPoke : {false, true}) {
            rig.h.chip.clearAccessLog();
            Reply r = fPoke ? rig.ask(mkPoke(k.r, 0)) : rig.ask(mkPeek(k.r));
            EXPECT_EQ(r.eType(), 14u);
            EXPECT_EQ(r.eErr(), k.fOk ? E_OK : E_MSG) << k.eArch << ' ' << k.r << ' ' << fPoke;
            if (!k.fOk) {
                EXPECT_EQ(r.iErr(), 0u);
                EXPECT_TRUE(rig.h.chip.accessLog().empty());
            }
        }
    }
}

TEST(GtiCard, UnknownRequestIsRefusedAndTheDriverStaysUsable) {
    GtiRig rig(GCA_QC21);
    rig.h.chip.clearAccessLog();
    for (uint32_t eType : {7u, 9u, 36u}) {
        Reply r = rig.ask(KivControl(static_cast<int>(eType), 8));
        EXPECT_EQ(r.eType(), 14u);
        EXPECT_EQ(r.eErr(), E_MSG);
        EXPECT_EQ(r.iErr(), 0u);
    }
    EXPECT_TRUE(rig.h.chip.accessLog().empty());
    EXPECT_EQ(rig.ask(GpibNop()).eType(), 17u);
}

// More requests than reply buffers: the request is held, nothing stops and
// nothing is lost; each is answered, in order, as the client collects.
TEST(GtiCard, HeldWhileNoReplyBufferIsFree) {
    GtiRig rig(GCA_QC21);
    rig.h.setDrain(D_GTI, 0, false);
    KivChanKern* pc = rig.h.chan(D_GTI, 0);
    for (uint32_t r = 0; r < 7; ++r)
        rig.h.put(D_GTI, mkPeek(r == 6 ? 99 : 4));
    EXPECT_EQ(pc->pcnKvuQueue()->count(), 4u);
    EXPECT_TRUE(rig.h.gti().isHolding());
    EXPECT_EQ(pc->pcnKvdQueue()->count(), 2u);
    // Each freed reply buffer answers the held request and lets the next
    // one in; the collection goes on until nothing is left.
    rig.h.collect(D_GTI);
    ASSERT_EQ(rig.h.replies(D_GTI).size(), 7u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rig.h.pop(D_GTI).eErr(), E_OK) << i;
    EXPECT_EQ(rig.h.pop(D_GTI).eErr(), E_MSG);
    EXPECT_FALSE(rig.h.gti().isHolding());
    EXPECT_EQ(pc->pcnKvdPool()->count(), 4u);
    EXPECT_EQ(pc->pcnKvuPool()->count(), 4u);
}

// A request is answered and released on the channel it came from, also on
// the second channel that every driver of the card has.
TEST(GtiCard, RepliesGoToTheRequestsChannel) {
    GtiRig rig(GCA_QC21);
    Reply r = rig.h.request(D_GTI, mkPeek(4), {}, 1);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iChan, 1);
    EXPECT_TRUE(rig.h.replies(D_GTI, 0).empty());
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(rig.h.chan(D_GTI, c)->pcnKvdPool()->count(), 4u) << c;
        EXPECT_EQ(rig.h.chan(D_GTI, c)->pcnKvuPool()->count(), 4u) << c;
    }

    Rig r2;
    Host& h = r2.addCard(GCA_QC21);
    h.open(D_GDI);
    r = h.request(D_GDI, mkInit(false, 4), {}, 1);
    EXPECT_EQ(r.eType(), 14u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_TRUE(h.replies(D_GDI, 0).empty());
    EXPECT_EQ(h.chan(D_GDI, 1)->pcnKvdPool()->count(), 4u);
    h.put(D_GDI, mkReport(0x01, 0x01), {}, 1);  // served, and released where it came from
    EXPECT_EQ(h.chip.peekSpmr(), 0x41);
    EXPECT_EQ(h.chan(D_GDI, 1)->pcnKvdPool()->count(), 4u);
}

TEST(GtiCard, CloseResetsOnceAndKeepsTheInterruptCount) {
    GtiRig rig(GCA_QC21);
    rig.armAddressInterrupt();
    ASSERT_TRUE(rig.ext.command({C_UNL, C_LAD + 3}));
    rig.runFor(kMs);
    EXPECT_EQ(rig.h.gti().cIntr(), 1);
    rig.h.chip.clearAccessLog();
    rig.h.close(D_GTI);
    EXPECT_TRUE(rig.h.chip.inReset());
    EXPECT_EQ(countText(rig.h.chip.accessText(), "W5=02"), 1);
    rig.h.chip.clearAccessLog();
    rig.h.gti().vfini();  // closed already: no second reset
    EXPECT_EQ(countText(rig.h.chip.accessText(), "W5=02"), 0);
    rig.h.open(D_GTI);
    EXPECT_TRUE(rig.h.chip.accessLog().empty());  // opening touches no register
    EXPECT_EQ(rig.ask(GpibNop()).info()->info().cIntr(), 1u);
}

TEST(GtiCard, RequestsOnlyWhileOpen) {
    GtiRig rig(GCA_QC21);
    rig.h.close(D_GTI);
    GpibNop nop;
    QVdepKiv100::KivMsgBuf mb;
    mb = nop;
    EXPECT_QV_ASSERT(rig.h.gti().putDown(0, &mb, 0), "isState(S_INIT)", "gti");
    auto ac = qvtest::catchAssert([&] { rig.h.gti().putDown(0, &mb, 0); });
    ASSERT_TRUE(ac);
    EXPECT_EQ(ac->line, 29);
}

TEST(GtiCard, PrintGivesTheCardsText) {
    GtiRig rig(GCA_QC21);
    char a[80], b[80];
    char* pa = KivDriver_print(rig.h.driver(D_GTI), a, sizeof a);
    char* pb = KivCard_print(rig.h.card, b, sizeof b);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(pa - a, pb - b);
}

}  // namespace
}  // namespace gdevtest
