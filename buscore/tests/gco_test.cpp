// The controller protocol end to end on the simulated chip, bus and
// instruments: opening and closing, IFC, REN, take control and standby,
// waits, aborts, refusals and the requests it does not serve.
#include <string>

#include <gtest/gtest.h>

#include "gco_harness.h"

namespace gcotest {
namespace {

using qvhw::kMs;
using qvhw::kSec;
using qvhw::kUs;

// ------------------------------------------------------------ init / fini

TEST(GcoTest, InitProgramsTheChipPerArchitecture) {
    // The first three writes every opening makes on either chip; the QC21 prefix adds three more,
    // and closing with GpibFini writes the same three as this prefix.
    const std::string reset7210 = "W5=02 W1=00 W2=00 ";
    const std::string resetQc21 = "W5=02 W1=00 W2=00 W5=0A W9=00 W10=00 ";
    // Each case pairs an architecture, a mode and a secondary address with the whole write log of
    // one opening as system controller at primary 0; the trailing space of the prefixes joins them
    // to the rest, since writes() separates entries by one space.
    struct Case {
        int eArch;
        bool fIntr;
        int sad;
        std::string want;
    } cases[] = {
        {GCA_QC21, true, -1, resetQc21 + "W4=31 W6=00 W6=E0 W5=28 W5=70 W5=85 W5=C0 W5=00 W5=E4 W1=03 W2=48"},
        {GCA_7210, true, -1, reset7210 + "W4=31 W6=00 W6=E0 W5=28 W5=70 W5=85 W5=C0 W5=00 W1=03 W2=48"},
        {GCA_QC22, true, 31, reset7210 + "W4=32 W6=00 W6=9F W5=28 W5=70 W5=85 W5=C0 W5=00 W1=03 W2=48"},
        // Without interrupts the masks stay in the shadows.
        {GCA_7210, false, -1, reset7210 + "W4=31 W6=00 W6=E0 W5=28 W5=70 W5=85 W5=C0 W5=00"},
    };
    // A fresh harness per case, so each log holds the writes of one opening and nothing else.
    for (const Case& c : cases) {
        Harness h(c.eArch, c.fIntr);
        Reply r = h.init(true, 0, c.sad);
        EXPECT_EQ(writes(h.chip), c.want) << c.eArch;
        EXPECT_EQ(r.fStat() & F_SC, uint32_t(F_SC));
        // The card's recorded values for registers 1 and 2 are the same in both modes; only the
        // chip's own mask registers, read below, show whether they were written.
        EXPECT_EQ(h.card().written(1), 0x03);
        EXPECT_EQ(h.card().written(2), 0x48);
        EXPECT_EQ(h.chip.peekImr1(), c.fIntr ? 0x03 : 0x00);
        EXPECT_EQ(h.chip.peekImr2(), c.fIntr ? 0x48 : 0x00);
        // After opening the card is idle, with no current transaction (-1) and a failed id of 0.
        EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
        EXPECT_EQ(h.gco().iTransCur(), -1);
        EXPECT_EQ(h.gco().iTransFailed(), 0);
    }
}

TEST(GcoTest, InitRefusals) {
    Harness h(GCA_QC21);
    // Addresses: primary 0 to 30, secondary 0 to 31; the chip is not touched
    // when they are out of range.
    Reply r = h.request(mkInit(true, 31));
    // An opening is answered with type 17 and an info block even when refused; fLinec is 0 here
    // and 255 after a successful opening below.
    EXPECT_EQ(r.eType(), 17u);
    EXPECT_EQ(r.eErr(), E_ADR);
    EXPECT_EQ(r.iErr(), 77u);
    EXPECT_EQ(r.info()->info().fLinec(), 0u);
    EXPECT_EQ(writes(h.chip), "");
    // A secondary address of 32 is refused with the same code as a primary of 31, and the card
    // stays closed.
    r = h.request(mkInit(true, 3, 32));
    EXPECT_EQ(r.iErr(), 77u);
    EXPECT_EQ(h.gco().eState(), GifControl::S_POFF);

    // The top values 30 and 31 are accepted, so both ranges include their upper bound.
    r = h.request(mkInit(true, 30, 31));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.info()->info().eArch(), GCA_QC21);
    EXPECT_EQ(r.info()->info().fLinec(), 255u);

    // A second opening is refused and keeps the first configuration.
    r = h.request(mkInit(false, 4));
    EXPECT_EQ(r.eType(), 17u);
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 68u);
    EXPECT_EQ(r.info()->info().eArch(), GCA_7210);  // zero info
    EXPECT_EQ(r.info()->info().fLinec(), 0u);
    // The stored configuration still holds primary 30 and system controller from the first
    // opening, not the refused request's primary 4 and non-controller setting.
    EXPECT_EQ(h.gco().gic().iPa(), 30u);
    EXPECT_TRUE(h.gco().gic().fSc());
}

TEST(GcoTest, FiniAndStatusByte) {
    Harness h(GCA_7210);
    // Before opening both fini and the status byte are refused with E_STATE, each with its own
    // internal code.
    Reply r = h.request(GpibFini());
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 113u);
    r = h.request(GpibSta().iStb(0x41));
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 573u);

    h.init();
    // Clearing after init leaves only the status-byte writes in the log.
    h.chip.clearAccessLog();
    EXPECT_EQ(h.request(GpibSta().iStb(0x41)).eErr(), E_OK);  // rsv cleared
    EXPECT_EQ(h.request(GpibSta().iStb(0x05).fMss(true)).eErr(), E_OK);
    // One write to register 3 per request: bit 0x40 of iStb is dropped and fMss sets it, so 0x41
    // goes out as 01 and 0x05 with fMss as 45.
    EXPECT_EQ(writes(h.chip), "W3=01 W3=45");

    h.chip.clearAccessLog();
    r = h.request(GpibFini());
    // Fini is answered with the plain type 14 and writes the same reset as the start of an
    // opening.
    EXPECT_EQ(r.eType(), 14u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iErr(), 0u);
    EXPECT_EQ(writes(h.chip), "W5=02 W1=00 W2=00");
    EXPECT_EQ(h.gco().eState(), GifControl::S_POFF);
    EXPECT_EQ(h.init().eErr(), E_OK);  // opens again
}

// The driver-level fini on a controller in charge resets once; after KivDriver_init a second fini
// writes nothing at all.
TEST(GcoTest, ClosingTheDriverResetsTheChipOnce) {
    Harness h(GCA_7210);
    h.becomeCic();
    h.chip.clearAccessLog();
    KivDriver_fini(&h.gco());
    EXPECT_EQ(writes(h.chip), "W5=02 W1=00 W2=00");
    EXPECT_EQ(h.gco().eState(), GifControl::S_POFF);
    h.chip.clearAccessLog();
    EXPECT_EQ(KivDriver_init(&h.gco()), 0);
    KivDriver_fini(&h.gco());
    EXPECT_EQ(writes(h.chip), "");
    EXPECT_EQ(KivDriver_init(&h.gco()), 0);
}

// -------------------------------------------------------------- IFC / REN

TEST(GcoTest, IfcMakesTheCardControllerAndEndsOnTheTick) {
    Harness h(GCA_QC21);
    auto& dev = h.addInstrument(5);
    h.init();
    // Opening as system controller does not by itself make the card controller in charge; the IFC
    // pulse does.
    EXPECT_FALSE(h.chip.isCic());
    // put returns with IFC already on the bus and no answer yet; the answer comes only when the
    // pulse ends.
    h.put(GpibIfc().ti(Time(0, 100000)));
    EXPECT_TRUE(h.bus.isAsserted(qvhw::L_IFC));
    EXPECT_TRUE(h.replies.empty());
    ASSERT_TRUE(h.waitReply());
    Reply r = h.pop();
    EXPECT_EQ(r.eType(), 14u);
    EXPECT_EQ(r.eErr(), E_OK);
    // The pulse ends at the first timer tick at or after its deadline.
    EXPECT_EQ(r.at, kTimerPeriod);
    EXPECT_FALSE(h.bus.isAsserted(qvhw::L_IFC));
    EXPECT_TRUE(h.chip.isCic());
    // After the pulse the status shows controller in charge, system controller and ATN, and the
    // instrument is no longer addressed to talk.
    EXPECT_EQ(r.fStat() & (F_CIC | F_SC | F_ATN), uint32_t(F_CIC | F_SC | F_ATN));
    EXPECT_FALSE(dev.isTalker());

    // A longer pulse lasts to the first tick at or after now + 250 ms.
    h.put(GpibIfc().ti(Time(0, 250000000)));
    ASSERT_TRUE(h.waitReply());
    // The first answer came at 100 ms, so the deadline is 350 ms and the first tick at or after it
    // is 400 ms, four periods.
    EXPECT_EQ(h.pop().at, 4 * kTimerPeriod);
}

TEST(GcoTest, RefusedIfcAndRenAreAnsweredAtTheNextTick) {
    Harness h(GCA_7210);
    // A wait with a 36-hour deadline that ends at once leaves that deadline
    // behind; a refusal must not wait for it.
    h.init(true);
    // F_SC holds at once for a system controller, so the wait ends at once yet leaves its 36-hour
    // deadline in the timer.
    EXPECT_EQ(h.request(mkWait(Time(36 * 3600, 0), F_SC)).eErr(), E_OK);
    h.request(GpibFini());
    // Reopened as non-system-controller so that IFC and REN are refused.
    h.init(false);
    h.chip.clearAccessLog();
    qvhw::Nanos t0 = h.clock.now();
    h.put(GpibIfc().ti(Time(0, 100000)));
    ASSERT_TRUE(h.waitReply(kSec));
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_SAC);
    EXPECT_EQ(r.iErr(), 141u);
    // The refusal comes within one timer period of the request, not at the leftover deadline.
    EXPECT_LE(r.at - t0, kTimerPeriod);
    EXPECT_EQ(writes(h.chip), "W5=16");
    EXPECT_FALSE(h.bus.isAsserted(qvhw::L_IFC));

    // The timer-done flag of that answer is still set: at once.
    t0 = h.clock.now();
    // A limit of 0 lets no virtual time pass after put, so the answer must come while the card is
    // served inside put.
    r = h.request(GpibRen().fSet(true), {}, 0);
    EXPECT_EQ(r.eErr(), E_SAC);
    EXPECT_EQ(r.iErr(), 171u);
    EXPECT_LE(r.at - t0, kTimerPeriod);
    EXPECT_FALSE(h.bus.isAsserted(qvhw::L_REN));
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
}

TEST(GcoTest, RenSetAtOnceAndClearedAfterAHold) {
    Harness h(GCA_7210);
    auto& dev = h.addInstrument(5);
    h.init();
    h.chip.clearAccessLog();
    // Setting REN is answered at once: the clock has not moved since the harness started.
    Reply r = h.request(GpibRen().fSet(true), {}, 0);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.at, 0u);
    EXPECT_TRUE(h.bus.isAsserted(qvhw::L_REN));
    EXPECT_EQ(writes(h.chip), "W5=1F");

    h.chip.clearAccessLog();
    // Clearing REN drops the line at once, but the answer waits in S_REN for the hold, which ends
    // at the first timer tick.
    h.put(GpibRen().fSet(false));
    EXPECT_FALSE(h.bus.isAsserted(qvhw::L_REN));
    EXPECT_EQ(writes(h.chip), "W5=17");
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(h.gco().eState(), GifControl::S_REN);
    ASSERT_TRUE(h.waitReply());
    r = h.pop();
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.at, kTimerPeriod);
    EXPECT_FALSE(dev.isRemote());
}

// ------------------------------------------------ take control / standby

TEST(GcoTest, TakeControlAndStandbyWriteTheirCommands) {
    Harness h(GCA_7210);
    // Before opening the request is refused with E_STATE; after opening, but before IFC, with
    // E_NCIC.
    Reply r = h.request(GpibCsm().fCa(false));
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 211u);
    h.init();
    r = h.request(GpibCsm().fCa(true));
    EXPECT_EQ(r.eErr(), E_NCIC);
    EXPECT_EQ(r.iErr(), 212u);

    h.put(GpibIfc().ti(Time(0, 100000)));
    ASSERT_TRUE(h.waitReply());
    h.pop();
    // Each step gives the request flags, the expected write log (empty when the card is already in
    // that state) and the expected ATN; the steps run in order on one card, each starting from the
    // state the previous one left.
    struct Step {
        bool fCa;
        bool fTcs;
        const char* want;
        bool fAtn;
    } steps[] = {
        {false, false, "W5=10", false},                               // go to standby
        {false, false, "", false},                                    // already in standby
        {true, false, "W5=11", true},                                 // take control asynchronously
        {true, false, "", true},                                      // already active
        {false, false, "W5=10", false}, {true, true, "W5=12", true},  // take control synchronously
    };
    for (const Step& s : steps) {
        h.chip.clearAccessLog();
        r = h.request(GpibCsm().fCa(s.fCa).fTcs(s.fTcs));
        EXPECT_EQ(r.eErr(), E_OK);
        EXPECT_EQ(writes(h.chip), s.want);
        EXPECT_EQ(h.bus.isAsserted(qvhw::L_ATN), s.fAtn);
        EXPECT_EQ((r.fStat() & F_ATN) != 0, s.fAtn);
    }
}

TEST(GcoTest, FailedStandbyIsReported) {
    Harness h(GCA_7210);
    h.becomeCic();
    // The address status never shows ATN false.
    h.readFilter = [](int iReg, int v) { return iReg == 4 ? (v & ~0x40) : v; };
    Reply r = h.request(GpibCsm().fCa(false));
    EXPECT_EQ(r.eErr(), E_HWFAIL);
    // The refusal code is the named constant, not a number.
    EXPECT_EQ(r.iErr(), uint32_t(GifControl::IERR_CSM_GTS));
}

// ------------------------------------------------------------------- wait

TEST(GcoTest, WaitPollsAndTimesOut) {
    Harness h(GCA_7210);
    h.init();
    // A zero time-out answers at once with the current status, which just after opening as system
    // controller is F_SC alone.
    Reply r = h.request(mkWait(Time(), 0xFFFF), {}, 0);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.fStat(), uint32_t(F_SC));

    qvhw::Nanos t0 = h.clock.now();
    // A condition mask of 0 can never be met, so only the 1 s time-out ends this wait.
    h.put(mkWait(Time(1, 0), 0));
    ASSERT_TRUE(h.waitReply(5 * kSec));
    r = h.pop();
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_EQ(r.iErr(), 236u);
    EXPECT_GE(r.at - t0, kSec);
    // The upper bound allows one timer period of tick granularity plus one system tick.
    EXPECT_LE(r.at - t0, kSec + kTimerPeriod + kSysTick);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
}

TEST(GcoTest, WaitForServiceRequestAndClearIt) {
    Harness h(GCA_QC21);
    auto& dev = h.addInstrument(5);
    h.becomeCic();
    // The same bit is both waited for and cleared by this one wait.
    h.put(mkWait(Time(10, 0), E_SRQI, E_SRQI));
    // Without a service request, 50 ms pass with no answer.
    h.runFor(50 * kMs);
    EXPECT_TRUE(h.replies.empty());
    dev.requestService(0x41);
    ASSERT_TRUE(h.waitReply(kSec));
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_TRUE(r.fStat() & E_SRQI);  // taken before the clearing
    r = h.request(mkWait(Time(), 0));
    EXPECT_FALSE(r.fStat() & E_SRQI);  // cleared by the first wait
}

TEST(GcoTest, WaitClearsDeviceTriggerAndClearEvents) {
    Harness h(GCA_7210);
    h.init();
    h.card().i_set(1, 0x28);  // DET and DEC seen
    // A clear mask of 0 reports both events and clears neither.
    Reply r = h.request(mkWait(Time(), 0, 0));
    EXPECT_EQ(r.fStat() & (E_DTAS | E_DCAS), uint32_t(E_DTAS | E_DCAS));
    // Clearing only E_DTAS still reports both, because the status is taken first; afterwards the
    // card keeps E_DCAS alone.
    r = h.request(mkWait(Time(), 0, E_DTAS));
    EXPECT_EQ(r.fStat() & (E_DTAS | E_DCAS), uint32_t(E_DTAS | E_DCAS));
    EXPECT_EQ(h.card().getStatE() & (E_DTAS | E_DCAS), uint32_t(E_DCAS));
    r = h.request(mkWait(Time(), 0, E_DCAS));
    EXPECT_EQ(r.fStat() & (E_DTAS | E_DCAS), uint32_t(E_DCAS));
    EXPECT_EQ(h.card().getStatE() & (E_DTAS | E_DCAS), 0u);
}

TEST(GcoTest, TimedRequestsWaitForAReplyBuffer) {
    Harness h(GCA_7210);
    h.init();
    // Drain off: the four status answers fill all four reply buffers of channel 0.
    h.setDrain(false);
    for (int i = 0; i < 4; ++i)
        h.put(GpibSta());  // four answers left unread
    h.put(GpibIfc().ti(Time(0, 100000)));
    h.runFor(kSec);
    // The pulse is over but cannot be answered: IFC stays asserted.
    EXPECT_EQ(h.gco().eState(), GifControl::S_IFC);
    EXPECT_TRUE(h.bus.isAsserted(qvhw::L_IFC));
    h.collect();  // the first buffer freed lets the answer follow at once
    // Four status answers plus the IFC answer.
    ASSERT_EQ(h.replies.size(), 5u);
    EXPECT_EQ(h.replies.back().eErr(), E_OK);
    EXPECT_FALSE(h.bus.isAsserted(qvhw::L_IFC));
    h.replies.clear();

    for (int i = 0; i < 4; ++i)
        h.put(GpibSta());
    // A 200 ms wait with nothing to wait for times out long before the second, but stays in S_WAIT
    // until a buffer is freed.
    h.put(mkWait(Time(0, 200000000), 0));
    h.runFor(kSec);
    EXPECT_EQ(h.gco().eState(), GifControl::S_WAIT);
    h.collect();
    ASSERT_EQ(h.replies.size(), 5u);
    EXPECT_EQ(h.replies.back().eErr(), E_TMO);
    EXPECT_EQ(h.replies.back().iErr(), 236u);
}

// ------------------------------------------------------------------ abort

TEST(GcoTest, AbortWhileIdleEndsTheNextWait) {
    Harness h(GCA_7210);
    h.init();
    // With nothing running the abort gets no answer; its buffer returns to channel 1 and the abort
    // is kept.
    h.put(GpibAbo(), {}, 1);
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(KivChanKern_canput(&h.chan(1)), 4);
    Reply r = h.request(mkWait(Time(10, 0), 0));
    // The kept abort ends the next wait at once, at time 0, with E_ABO and the same internal code
    // as a wait's time-out.
    EXPECT_EQ(r.eErr(), E_ABO);
    EXPECT_EQ(r.iErr(), 236u);
    EXPECT_EQ(r.at, 0u);
}

TEST(GcoTest, AbortDoesNotShortenAnIfcPulse) {
    Harness h(GCA_7210);
    h.init();
    // Put at about time 0, so the 250 ms pulse ends at the 300 ms tick, three periods, abort or
    // not.
    h.put(GpibIfc().ti(Time(0, 250000000)));
    h.runFor(10 * kMs);
    h.put(GpibAbo(), {}, 1);
    ASSERT_TRUE(h.waitReply());
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.at, 3 * kTimerPeriod);
    // The abort is still pending for the next wait.
    EXPECT_EQ(h.request(mkWait(Time(), 0)).eErr(), E_ABO);
}

// ------------------------------------------------- refusals, other types

TEST(GcoTest, RequestsOutsideTheirStatesAreDropped) {
    Harness h(GCA_7210);
    h.addInstrument(5);
    h.becomeCic();
    // A command part that is not the last leaves the transaction open.
    h.put(mkCmd(1, false), talkTo(5));
    h.runFor(10 * kMs);
    ASSERT_TRUE(h.replies.empty());
    ASSERT_EQ(h.gco().eState(), GifControl::S_CMD);
    // Five requests that the command state does not serve.
    const GpibIfc ifc = GpibIfc().ti(Time(0, 1000));
    const GpibRen ren = GpibRen().fSet(true);
    const GpibWait wait = mkWait(Time(), 0);
    const GpibLnReq ln;
    const GpibCwr wr = mkWr(2, true, true);
    const KivControl* reqs[] = {&ifc, &ren, &wait, &ln, &wr};
    int cSigPut = h.cSigPut();
    // Each is put and the card run for 10 ms: no answer and the state stays S_CMD.
    for (const KivControl* p : reqs) {
        h.put(*p);
        h.runFor(10 * kMs);
        EXPECT_TRUE(h.replies.empty()) << p->eType();
        EXPECT_EQ(h.gco().eState(), GifControl::S_CMD);
    }
    EXPECT_EQ(h.cSigPut(), cSigPut + 5);  // each one released
    // All four request buffers of channel 0 are free again.
    EXPECT_EQ(KivChanKern_canput(&h.chan(0)), 4);
    // Answered ones: GpibCsm and GpibCrd.
    EXPECT_EQ(h.request(GpibCsm()).iErr(), 211u);
    Reply r = h.request(mkRd(10));
    // The refused read is answered with type 15 and the same code as a read before opening in the
    // transfer tests; the open command transaction survives.
    EXPECT_EQ(r.eType(), 15u);
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 533u);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(h.gco().eState(), GifControl::S_CMD);
}

TEST(GcoTest, UnservedTypesAreAnsweredAtOnce) {
    struct Case {
        KivControlBuf ctl;
        uint32_t eType;
        uint32_t eErr;
    };
    std::vector<Case> cases;
    // Copying into a KivControlBuf lets requests of different types share one vector.
    auto add = [&](const KivControl& c, uint32_t eType, uint32_t eErr) {
        Case k;
        k.ctl = c;
        k.eType = eType;
        k.eErr = eErr;
        cases.push_back(k);
    };
    add(GpibIst().fIst(true), 14, E_CAP);
    add(GpibRtl(), 14, E_CAP);
    add(GpibPpc().fEnable(true).fSPPP(3), 14, E_CAP);
    add(GpibRpp(), 28, E_CAP);
    add(GpibNop(), 14, E_MSG);     // a test-protocol type
    add(GpibTrf(), 14, E_MSG);     // never sent by itself
    add(GpibWrResp(), 14, E_MSG);  // an answer type
    // A bare control with type number 200 is handled like the other unserved types.
    add(KivControl(200, 8), 14, E_MSG);
    // The same list runs on a closed and an open card: answers and state are the same either way.
    for (bool fOpen : {false, true}) {
        Harness h(GCA_7210);
        if (fOpen)
            h.init();
        int eState = h.gco().eState();
        h.chip.clearAccessLog();
        for (const Case& c : cases) {
            Reply r = h.request(c.ctl, {}, 0);
            EXPECT_EQ(r.eType(), c.eType) << c.ctl._eType;
            EXPECT_EQ(r.eErr(), c.eErr) << c.ctl._eType;
            EXPECT_EQ(r.iErr(), 0u);
            // The answer to GpibRpp is type 28, with fPpr of 0.
            if (c.eType == 28) {
                EXPECT_EQ(pGpibRppResp(&r.ctl)->fPpr(), 0u);
            }
            EXPECT_EQ(h.gco().eState(), eState);
        }
        // No request in the list touches the chip.
        EXPECT_EQ(writes(h.chip), "");
    }
}

// Immediate answers never wait: with all four reply buffers held unread they
// take one by the forced allocation (the newest unread answer gives way).
TEST(GcoTest, ImmediateAnswersWithEveryReplyBufferHeld) {
    Harness h(GCA_7210);
    h.becomeCic();
    // A cEos of 4 is more than the three EOS characters a read carries, so the read is refused at
    // once.
    GpibCrd rdBad = mkRd(10);
    rdBad.termIn().cEos(4);
    struct Case {
        const char* szWhat;
        KivControlBuf ctl;
        uint32_t eType;
        uint32_t eErr;
    };
    std::vector<Case> cases;
    auto add = [&](const char* sz, const KivControl& c, uint32_t eType, uint32_t eErr) {
        Case k;
        k.szWhat = sz;
        k.ctl = c;
        k.eType = eType;
        k.eErr = eErr;
        cases.push_back(k);
    };
    add("status byte", GpibSta().iStb(0x41), 14, E_OK);
    add("take control", GpibCsm().fCa(true), 14, E_OK);
    add("line request", GpibLnReq(), 22, E_OK);
    add("unserved type", GpibIst().fIst(true), 14, E_CAP);
    add("refused read", rdBad, 15, E_MSG);
    add("refused open", mkInit(true, 0), 17, E_STATE);
    // Fini comes last: every earlier case needs the card open, and it leaves the card closed for
    // the check below.
    add("fini", GpibFini(), 14, E_OK);
    h.setDrain(false);
    for (const Case& c : cases) {
        // Four status answers fill the channel's four reply buffers.
        for (int i = 0; i < 4; ++i)
            h.put(GpibSta());
        ASSERT_EQ(KivChanKern_canget(&h.chan(0)), 4) << c.szWhat;
        h.put(c.ctl);
        h.collect();
        // Still four replies after the immediate request: one unread status answer gave way, and
        // the newest is the request's own answer.
        ASSERT_EQ(h.replies.size(), 4u) << c.szWhat;
        const Reply& r = h.replies.back();
        EXPECT_EQ(r.eType(), c.eType) << c.szWhat;
        EXPECT_EQ(r.eErr(), c.eErr) << c.szWhat;
        // collect has emptied the channel, so the next case starts with all buffers free.
        h.replies.clear();
    }
    EXPECT_EQ(h.gco().eState(), GifControl::S_POFF);
}

TEST(GcoTest, RequestsOnChannelOneAreReleasedThere) {
    Harness h(GCA_7210);
    h.init();
    // Anything but an abort on channel 1 is given back on channel 1,
    // unanswered, and disturbs nothing.
    h.put(GpibSta().iStb(1), {}, 1);
    h.put(mkRd(10), {}, 1);
    h.put(GpibFini(), {}, 1);
    EXPECT_TRUE(h.replies.empty());
    // All three requests returned their buffers to channel 1.
    EXPECT_EQ(KivChanKern_canput(&h.chan(1)), 4);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
    EXPECT_EQ(h.request(mkWait(Time(), 0)).eErr(), E_OK);
}

TEST(GcoTest, PrintShowsTheStatistics) {
    Harness h(GCA_7210);
    char mpch[32];
    // A fresh card prints three zero counters, each followed by a space.
    KivDriver_print(&h.gco(), mpch, sizeof mpch);
    EXPECT_STREQ(mpch, "0 0 0 ");
    // With room for 4 characters the output is cut to "0 0" plus its terminator, and the returned
    // pointer is that terminator, mpch + 3.
    EXPECT_EQ(h.gco().print(mpch, 4), mpch + 3);
    EXPECT_STREQ(mpch, "0 0");
}

}  // namespace
}  // namespace gcotest
