// The controller protocol's transfers end to end on the simulated chip, bus
// and instruments: command and write transactions, reads with their three
// terminations, time-outs, aborts and a shortage of reply buffers.
#include <string>

#include <gtest/gtest.h>

#include "gco_harness.h"

namespace gcotest {
namespace {

using qvhw::kMs;
using qvhw::kSec;

std::string pattern(size_t n, size_t seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + seed) % 26);
    return s;
}

// Time of the last data byte that crossed the bus.
qvhw::Nanos lastByteTime(const qvhw::Bus& bus) {
    qvhw::Nanos t = 0;
    for (const qvhw::BusLogEntry& e : bus.log())
        if (e.kind == qvhw::BusLogEntry::BYTE && !e.atn)
            t = e.time;
    return t;
}

struct TrfTest : ::testing::Test {
    Harness h{GCA_QC21};
    qvhw::Instrument& dev = h.addInstrument(5);
    void SetUp() override { h.becomeCic(); }
};

// ------------------------------------------------------- command, write

TEST_F(TrfTest, WriteOf1000BytesInTwoPartsIsOneTransaction) {
    h.command(talkTo(5), 1);
    EXPECT_EQ(h.bus.bytesText(), "a=3F a=40 a=25");
    const std::string data = pattern(1000);
    h.put(mkWr(2, false, false), data.substr(0, 512));
    h.put(mkWr(2, true, true), data.substr(512));
    ASSERT_TRUE(h.waitReply());
    h.runFor(kSec);
    ASSERT_EQ(h.replies.size(), 1u);
    Reply r = h.pop();
    EXPECT_EQ(r.eType(), 16u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iErr(), 0u);
    EXPECT_EQ(r.wr()->cTrans(), 1000u);
    EXPECT_EQ(dev.dataReceived(), data);
    // EOI with byte 1000 only.
    int cEoi = 0;
    for (const auto& b : dev.received())
        cEoi += (!b.atn && b.eoi) ? 1 : 0;
    EXPECT_EQ(cEoi, 1);
    EXPECT_TRUE(dev.received().back().eoi);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
    EXPECT_EQ(KivChanKern_canput(&h.chan(0)), 4);

    char mpch[32];
    h.gco().print(mpch, sizeof mpch);
    EXPECT_STREQ(mpch, "3 1000 0 ");
}

TEST(GcoTrfTest, FailedTransactionIsAnsweredOnce) {
    // Not controller in charge: the first part is answered, the second
    // released without a reply.
    Harness n(GCA_7210);
    n.init();
    n.put(mkCmd(1, false), talkTo(5));
    n.put(mkCmd(1, true), "x");
    n.runFor(kSec);
    ASSERT_EQ(n.replies.size(), 1u);
    Reply r = n.pop();
    EXPECT_EQ(r.eType(), 16u);
    EXPECT_EQ(r.eErr(), E_NCIC);
    EXPECT_EQ(r.iErr(), 298u);
    EXPECT_EQ(r.wr()->cTrans(), 0u);
    EXPECT_EQ(n.gco().eState(), GifControl::S_IDLE);
    EXPECT_EQ(KivChanKern_canput(&n.chan(0)), 4);
}

TEST_F(TrfTest, EndedTransactionIdsAreDropped) {
    // Right after opening, id 0 is the ended id; an answered id stays ended
    // until another transaction starts.
    h.put(mkCmd(0, true), talkTo(5));
    h.runFor(kSec);
    EXPECT_TRUE(h.replies.empty());
    h.command(talkTo(5), 1);
    h.put(mkWr(1, true, true), "again");
    h.runFor(kSec);
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(dev.dataReceived(), "");
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
}

TEST_F(TrfTest, WriteRefusalsAndTimeOut) {
    // Not addressed to talk.
    Reply r = h.request(mkWr(1, true, true), "abc");
    EXPECT_EQ(r.eErr(), E_ADR);
    EXPECT_EQ(r.iErr(), 381u);
    EXPECT_EQ(r.wr()->cTrans(), 0u);

    // Standby fails.
    h.command(talkTo(5), 2);
    h.readFilter = [](int iReg, int v) { return iReg == 4 ? (v & ~0x40) : v; };
    r = h.request(mkWr(3, true, true), "abc");
    EXPECT_EQ(r.eErr(), E_HWFAIL);
    EXPECT_EQ(r.iErr(), 382u);
    h.readFilter = nullptr;

    // The listener stops after 100 bytes: the transaction times out 1 s
    // after the last tick that saw progress, with the bytes moved so far.
    dev.stallListenAfter(100);
    h.put(mkWr(4, false, false, Time(1, 0)), pattern(512));
    h.put(mkWr(4, true, true, Time(1, 0)), pattern(100));
    ASSERT_TRUE(h.waitReply(10 * kSec));
    r = h.pop();
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_EQ(r.iErr(), 350u);
    EXPECT_EQ(r.wr()->cTrans(), 101u);  // the 101st waits in the chip
    qvhw::Nanos tTick = (lastByteTime(h.bus) / kTimerPeriod + 1) * kTimerPeriod;
    EXPECT_GE(r.at, tTick + kSec);
    EXPECT_LE(r.at, tTick + kSec + 2 * kTimerPeriod);
    h.runFor(kSec);
    EXPECT_TRUE(h.replies.empty());  // the second part went without a reply
    EXPECT_EQ(KivChanKern_canput(&h.chan(0)), 4);
}

TEST_F(TrfTest, CountOfAnEarlierTransferDoesNotEndAMovingOne) {
    // A read that stops after 10 bytes ends with the timer's count at 10.
    dev.queueOutput(pattern(100), true);
    dev.stallTalkAfter(10);
    h.command(listenFrom(5), 1);
    EXPECT_EQ(h.request(mkRd(100, Time(1, 0))).eErr(), E_TMO);
    // A write that moves 10 bytes before its listener stops must still run
    // its full time-out from the tick that saw them move.
    h.runUntil([] { return false; }, 55 * kMs);
    h.command(talkTo(5), 2);
    dev.stallListenAfter(9);
    h.put(mkWr(3, true, true, Time(1, 0)), pattern(512));
    ASSERT_TRUE(h.waitReply(10 * kSec));
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_EQ(r.wr()->cTrans(), 10u);
    // The tick after the bytes restarts the time-out from the start of the
    // next system tick, so the answer comes at a later timer tick than one
    // second after it.
    qvhw::Nanos tTick = (lastByteTime(h.bus) / kTimerPeriod + 1) * kTimerPeriod;
    EXPECT_EQ(r.at, tTick + kSec + kTimerPeriod);
}

TEST_F(TrfTest, CommandAndWriteEndByTimeOutOrAbort) {
    // Commands that nobody accepts: time-out, then abort.
    dev.setRejectCommands(true);
    h.put(mkCmd(1, true, Time(0, 200000000)), talkTo(5));
    ASSERT_TRUE(h.waitReply(5 * kSec));
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_EQ(r.iErr(), 263u);
    EXPECT_EQ(r.wr()->cTrans(), 1u);  // the first byte waits in the chip
    h.put(mkCmd(2, true, Time(10, 0)), talkTo(5));
    h.runFor(50 * kMs);
    h.put(GpibAbo(), {}, 1);
    ASSERT_EQ(h.replies.size(), 1u);
    r = h.pop();
    EXPECT_EQ(r.eErr(), E_ABO);
    EXPECT_EQ(r.iErr(), 263u);
    dev.setRejectCommands(false);

    // A write to a listener that stops: the abort answers with the count.
    h.command(talkTo(5), 3);
    dev.stallListenAfter(20);
    h.put(mkWr(4, false, false, Time(10, 0)), pattern(100));
    h.runFor(50 * kMs);
    h.put(GpibAbo(), {}, 1);
    ASSERT_EQ(h.replies.size(), 1u);
    r = h.pop();
    EXPECT_EQ(r.eErr(), E_ABO);
    EXPECT_EQ(r.iErr(), 350u);
    EXPECT_EQ(r.wr()->cTrans(), 21u);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
}

TEST_F(TrfTest, HighSpeedTimingOnlyWhenAsked) {
    h.command(talkTo(5), 1);
    GpibCwr w = mkWr(2, true, true);
    w.termOut().fHighSpeed(true);
    EXPECT_EQ(h.request(w, "fast").eErr(), E_OK);
    EXPECT_EQ(h.chip.auxRegister(0xA0) & 0x04, 0x04);
    EXPECT_EQ(h.request(mkWr(3, true, true), "slow").eErr(), E_OK);
    EXPECT_EQ(h.chip.auxRegister(0xA0) & 0x04, 0x00);
    EXPECT_EQ(dev.dataReceived(), "fastslow");
}

// ------------------------------------------------------------------ read

TEST_F(TrfTest, ReadOf600FromA1000ByteTalker) {
    const std::string data = pattern(1000, 3);
    dev.queueOutput(data, true);
    h.command(listenFrom(5), 1);
    h.chip.clearAccessLog();
    h.put(mkRd(600));
    // The termination is set before the controller leaves the bus.
    std::string w = writes(h.chip);
    EXPECT_EQ(w.substr(0, 35), "W5=82 W5=92 W7=00 W5=10 W5=03");
    h.runUntil([&] { return h.replies.size() >= 2; });
    ASSERT_EQ(h.replies.size(), 2u);
    Reply r1 = h.pop(), r2 = h.pop();
    EXPECT_EQ(r1.data, data.substr(0, 512));
    EXPECT_FALSE(r1.rd()->fDel());
    EXPECT_EQ(r1.eErr(), E_OK);
    EXPECT_EQ(r2.data, data.substr(512, 88));
    EXPECT_FALSE(r2.rd()->fDel());
    EXPECT_EQ(r2.eErr(), E_OK);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
    // The talker is held on byte 600 until the next read.
    h.runFor(kSec);
    EXPECT_EQ(dev.sentLog().size(), 600u);
    EXPECT_TRUE(h.chip.holdsHandshake());

    h.put(mkRd(1000));
    h.runUntil([&] { return !h.replies.empty(); });
    Reply r3 = h.pop();
    EXPECT_EQ(r3.data, data.substr(600));
    EXPECT_TRUE(r3.rd()->fDel());
    EXPECT_TRUE(r3.rd()->fDelEnd());
    char mpch[32];
    h.gco().print(mpch, sizeof mpch);
    EXPECT_STREQ(mpch, "3 0 1000 ");
}

TEST_F(TrfTest, ReadTerminations) {
    struct Case {
        const char* name;
        std::string out;
        bool fEoi;
        uint32_t cMax;
        uint32_t cEos;
        bool fDelEnd;
        const char* eos;
        std::string want;
        bool fDel;
        bool fDelEndWant;
    } cases[] = {
        {"END", "hello", true, 100, 0, true, "", "hello", true, true},
        {"END ignored", "hello", true, 3, 0, false, "", "hel", false, false},
        {"one EOS", "abc\ndef", false, 100, 1, true, "\n", "abc\n", true, false},
        {"one EOS 7-bit chip", "xy\r", false, 100, 1, false, "\r", "xy\r", true, false},
        {"three EOS", "ab;cd\r", false, 100, 3, true, "\r\n;", "ab;", true, false},
        {"three EOS, the first", "ab\rcd", false, 100, 3, true, "\r\n;", "ab\r", true, false},
        {"count", "0123456789", true, 4, 1, true, "\n", "0123", false, false},
    };
    uint32_t iTrans = 1;
    for (const Case& c : cases) {
        dev.clearOutput();
        dev.queueOutput(c.out, c.fEoi);
        h.command(listenFrom(5), iTrans++);
        Reply r = h.request(mkRd(c.cMax, Time(1, 0), c.cEos, c.fDelEnd, c.eos));
        EXPECT_EQ(r.eType(), 15u) << c.name;
        EXPECT_EQ(r.eErr(), E_OK) << c.name;
        EXPECT_EQ(r.data, c.want) << c.name;
        EXPECT_EQ(r.rd()->fDel(), c.fDel) << c.name;
        EXPECT_EQ(r.rd()->fDelEnd(), c.fDelEndWant) << c.name;
        // Unaddress and release whatever the talker still holds.
        h.command(std::string{'\x5F', '\x3F'}, iTrans++);
    }
}

TEST_F(TrfTest, ThreeEosReleasesEveryOtherByteByHand) {
    dev.queueOutput("abcd\n", false);
    h.command(listenFrom(5), 1);
    h.chip.clearAccessLog();
    Reply r = h.request(mkRd(100, Time(1, 0), 3, true, "\r\n;"));
    EXPECT_EQ(r.data, "abcd\n");
    EXPECT_TRUE(r.rd()->fDel());
    int cFinish = 0;
    for (const qvhw::RegAccess& a : h.chip.accessLog())
        cFinish += (a.write && a.reg == 5 && a.value == 0x03);
    EXPECT_EQ(cFinish, 1 + 4);  // the read's own release, then one per byte that matched nothing
}

TEST_F(TrfTest, ReadTimeOutAbortAndRefusals) {
    // A talker that stops after 100 bytes.
    dev.queueOutput(pattern(1000), true);
    dev.stallTalkAfter(100);
    h.command(listenFrom(5), 1);
    h.put(mkRd(1000, Time(1, 0)));
    ASSERT_TRUE(h.waitReply(10 * kSec));
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_EQ(r.iErr(), 472u);
    EXPECT_EQ(r.data, pattern(100));
    EXPECT_FALSE(r.rd()->fDel());
    qvhw::Nanos tTick = (lastByteTime(h.bus) / kTimerPeriod + 1) * kTimerPeriod;
    EXPECT_GE(r.at, tTick + kSec);
    EXPECT_LE(r.at, tTick + kSec + 2 * kTimerPeriod);

    // A time-out of 0 ends at the first tick without progress.
    qvhw::Nanos t0 = h.clock.now();
    r = h.request(mkRd(10, Time()));
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_LE(r.at - t0, 2 * kTimerPeriod);

    // An abort on channel 1 ends the read at once with what it has.
    dev.stallTalkAfter(7);
    h.put(mkRd(100, Time(10, 0)));
    h.runFor(50 * kMs);
    EXPECT_TRUE(h.replies.empty());
    t0 = h.clock.now();
    h.put(GpibAbo(), {}, 1);
    ASSERT_EQ(h.replies.size(), 1u);
    r = h.pop();
    EXPECT_EQ(r.eErr(), E_ABO);
    EXPECT_EQ(r.iErr(), 472u);
    EXPECT_EQ(r.data, pattern(107).substr(100));
    EXPECT_EQ(KivChanKern_canput(&h.chan(1)), 4);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);

    // Not addressed to listen.
    h.command(std::string{'\x3F', '\x5F'}, 2);
    r = h.request(mkRd(10));
    EXPECT_EQ(r.eErr(), E_ADR);
    EXPECT_EQ(r.iErr(), 553u);
    EXPECT_TRUE(r.data.empty());

    // Standby fails.
    h.command(listenFrom(5), 3);
    h.readFilter = [](int iReg, int v) { return iReg == 4 ? (v & ~0x40) : v; };
    r = h.request(mkRd(10));
    EXPECT_EQ(r.eErr(), E_HWFAIL);
    EXPECT_EQ(r.iErr(), 554u);
}

// The deadline is the start of the next system tick plus the time-out; when
// a timer tick reports exactly that time, the transfer ends at that tick.
TEST_F(TrfTest, TimeOutDueExactlyAtATickEndsAtThatTick) {
    dev.queueOutput(pattern(10), true);
    dev.stallTalkAfter(0);  // a talker with nothing to say
    h.command(listenFrom(5), 1);
    // Ticks every 100 ms report the start of their system tick; every 500 ms
    // that is the tick's own time. Start just before such a boundary S, so
    // that the deadline S + 1 s falls on a tick.
    const qvhw::Nanos kHalf = 500 * kMs;
    const qvhw::Nanos tS = (h.clock.now() / kHalf + 2) * kHalf;
    h.runFor(tS - 5 * kMs - h.clock.now());
    h.put(mkRd(10, Time(1, 0)));
    ASSERT_TRUE(h.waitReply(10 * kSec));
    Reply r = h.pop();
    EXPECT_EQ(r.eErr(), E_TMO);
    EXPECT_EQ(r.iErr(), 472u);
    EXPECT_EQ(r.at, tS + kSec);
}

TEST(GcoTrfTest, ReadRefusedBeforeOpeningAndWithTooManyEos) {
    Harness h(GCA_7210);
    Reply r = h.request(mkRd(10));
    EXPECT_EQ(r.eType(), 15u);
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 533u);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(r.rd()->fDel());
    EXPECT_EQ(h.gco().eState(), GifControl::S_POFF);

    // More EOS characters than the three carried: refused, nothing read.
    h.init();
    h.chip.clearAccessLog();
    GpibCrd rd = mkRd(10, Time(1, 0), 3, true, "abc");
    rd.termIn().cEos(4);
    r = h.request(rd);
    EXPECT_EQ(r.eErr(), E_MSG);
    EXPECT_EQ(r.iErr(), uint32_t(GifControl::IERR_RD_CEOS));
    EXPECT_EQ(writes(h.chip), "");
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
    EXPECT_EQ(h.request(mkRd(0)).eErr(), E_OK);  // cMax 0: one empty reply
}

TEST(GcoTrfTest, TransfersRunByPollingWithoutInterrupts) {
    Harness h(GCA_QC22, false);
    auto& dev = h.addInstrument(7);
    h.becomeCic();
    EXPECT_EQ(h.chip.peekImr1(), 0);
    h.command(talkTo(7), 1);
    const std::string data = pattern(700);
    h.put(mkWr(2, false, false), data.substr(0, 512));
    Reply r = h.request(mkWr(2, true, true), data.substr(512));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.wr()->cTrans(), 700u);
    EXPECT_EQ(dev.dataReceived(), data);

    dev.queueOutput(data, true);
    h.command(listenFrom(7), 3);
    h.put(mkRd(1000));
    h.runUntil([&] { return h.replies.size() >= 2; });
    ASSERT_EQ(h.replies.size(), 2u);
    EXPECT_EQ(h.replies[0].data + h.replies[1].data, data);
    EXPECT_TRUE(h.replies[1].rd()->fDelEnd());
}

TEST(GcoTrfTest, SlowStatusRegistersCostOnlyTheSecondRead) {
    // Status bits that show only at the second read are still caught by the
    // two reads of every wait.
    Harness h(GCA_7210);
    auto& dev = h.addInstrument(9);
    h.becomeCic();
    h.chip.setSlowStatus(true);
    h.command(talkTo(9), 1);
    const std::string data = pattern(600);
    h.put(mkWr(2, false, false), data.substr(0, 512));
    EXPECT_EQ(h.request(mkWr(2, true, true), data.substr(512)).wr()->cTrans(), 600u);
    EXPECT_EQ(dev.dataReceived(), data);
    dev.queueOutput(data, true);
    h.command(listenFrom(9), 3);
    h.put(mkRd(1000));
    h.runUntil([&] { return h.replies.size() >= 2; });
    ASSERT_EQ(h.replies.size(), 2u);
    EXPECT_EQ(h.replies[0].data + h.replies[1].data, data);
}

// ------------------------------------------------- reply-buffer shortage

TEST_F(TrfTest, ReadWaitsForReplyBuffersAndLosesNothing) {
    const std::string data = pattern(3000, 5);
    dev.queueOutput(data, true);
    h.command(listenFrom(5), 1);
    h.setDrain(false);
    h.put(mkRd(5000, Time(30, 0)));
    h.runFor(2 * kSec);
    EXPECT_EQ(KivChanKern_canget(&h.chan(0)), 4);
    std::string got;
    bool fDel = false;
    while (!fDel) {
        size_t n = h.replies.size();
        h.collect();
        ASSERT_GT(h.replies.size(), n);
        h.runFor(kSec);
        while (!h.replies.empty()) {
            Reply r = h.pop();
            EXPECT_EQ(r.eErr(), E_OK);
            got += r.data;
            fDel = r.rd()->fDel();
        }
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
}

TEST_F(TrfTest, WriteAnswerWaitsForAReplyBuffer) {
    h.command(talkTo(5), 1);
    h.setDrain(false);
    for (int i = 0; i < 4; ++i)
        h.put(GpibSta());  // four answers left unread
    EXPECT_EQ(KivChanKern_canget(&h.chan(0)), 4);
    h.put(mkWr(2, true, true), "data");
    h.runFor(kSec);
    EXPECT_EQ(h.gco().eState(), GifControl::S_CWR);
    EXPECT_EQ(KivChanKern_canget(&h.chan(0)), 4);
    h.collect();  // the first buffer freed lets the answer follow at once
    ASSERT_EQ(h.replies.size(), 5u);
    Reply r = h.replies.back();
    EXPECT_EQ(r.eType(), 16u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.iErr(), 0u);
    EXPECT_EQ(r.wr()->cTrans(), 4u);
    EXPECT_EQ(dev.dataReceived(), "data");
}

// A command, write or wait that is complete keeps its answer while the answer
// waits for a reply buffer: neither its deadline passing nor an abort turns a
// finished operation into a time-out or an abort.
TEST_F(TrfTest, CompleteAnswerWaitingForABufferIgnoresDeadlineAndAbort) {
    enum Kind { CMD, WR, WAIT };
    uint32_t iTrans = 10;  // a new id for every transaction
    for (Kind k : {CMD, WR, WAIT}) {
        for (bool fAbort : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << k << (fAbort ? " abort" : " deadline"));
            h.command(talkTo(5), iTrans++);
            h.setDrain(false);
            for (int i = 0; i < 4; ++i)
                h.put(GpibSta());  // four answers left unread
            if (k == CMD)
                h.put(mkCmd(iTrans++, true, Time(1, 0)), "\x3F\x25");
            else if (k == WR)
                h.put(mkWr(iTrans++, true, true, Time(1, 0)), "data");
            else
                h.put(mkWait(Time(1, 0), F_CIC));  // met at once
            if (fAbort) {
                h.runFor(100 * kMs);
                h.put(GpibAbo(), {}, 1);
            }
            h.runFor(3 * kSec);
            EXPECT_EQ(KivChanKern_canget(&h.chan(0)), 4);
            h.collect();
            ASSERT_EQ(h.replies.size(), 5u);
            Reply r = h.replies.back();
            EXPECT_EQ(r.eErr(), E_OK);
            EXPECT_EQ(r.iErr(), 0u);
            if (k != WAIT) {
                EXPECT_EQ(r.eType(), 16u);
                EXPECT_EQ(r.wr()->cTrans(), k == WR ? 4u : 2u);
            }
            EXPECT_EQ(h.gco().eState(), GifControl::S_IDLE);
            h.replies.clear();
            h.collect();
            h.setDrain(true);
            // An abort that came after the end stays for the next operation,
            // as one that finds nothing in progress does.
            if (fAbort) {
                Reply rw = h.request(mkWait(Time(10, 0), 0));
                EXPECT_EQ(rw.eErr(), E_ABO);
            }
        }
    }
}

}  // namespace
}  // namespace gcotest
