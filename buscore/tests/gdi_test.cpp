// The device protocol on whole cards built through the module: one card as
// controller (gco) and one as device (gdi) on the same simulated bus, and
// the device card driven by the simulated external controller.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdev_harness.h"

namespace gdevtest {
namespace {

using namespace qvhw;

constexpr int kPad = 5;
constexpr char kUNL = 0x3F, kUNT = 0x5F, kSDC = 0x04, kGET = 0x08, kSPE = 0x18, kSPD = 0x19;
constexpr char kMLA0 = 0x20, kMTA0 = 0x40, kLAD = 0x20, kTAD = 0x40;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 23);
    return s;
}

GpibCmd mkCmd(uint32_t iTrans) {
    GpibCmd m;
    m.iTrans(iTrans).fLast(true).tiTmo(Time(2, 0));
    return m;
}

GpibCwr mkWr(uint32_t iTrans, bool fEnd) {
    GpibCwr m;
    m.iTrans(iTrans).fLast(true).tiTmo(Time(2, 0));
    m.termOut().fEnd(fEnd);
    return m;
}

GpibCrd mkRd(uint32_t cMax) {
    GpibCrd m;
    m.cMax(cMax).tiTmo(Time(2, 0));
    return m;
}

// What the device client received, by kind.
struct Seen {
    std::string input;           // every input byte, in order
    std::vector<size_t> cIn;     // size of each input message
    std::vector<bool> fEnd;      // its END flag
    std::string events;          // event codes, in order
    std::vector<uint32_t> stat;  // fStat of each address-status message
    std::vector<Reply> other;
};

// Takes every answer the device card's channel 0 received so far.
Seen takeSeen(Host& h) {
    Seen s;
    while (!h.replies(D_GDI).empty()) {
        Reply r = h.pop(D_GDI);
        if (r.eType() == GpibDeviceInput::c_eType) {
            const auto* pi = reinterpret_cast<const GpibDeviceInput*>(&r.ctl);
            s.input += r.data;
            s.cIn.push_back(r.data.size());
            s.fEnd.push_back(pi->fEND());
        } else if (r.eType() == GpibDeviceEvent::c_eType) {
            s.events += static_cast<char>(reinterpret_cast<const GpibDeviceEvent*>(&r.ctl)->eEvent());
        } else if (r.eType() == GpibDeviceStatus::c_eType) {
            s.stat.push_back(reinterpret_cast<const GpibDeviceStatus*>(&r.ctl)->fStat());
        } else {
            s.other.push_back(r);
        }
    }
    return s;
}

int state(Host& h) { return h.gdi().eState(); }

// Opens the device driver at address kPad and checks the answer.
void openDevice(Host& h) {
    h.open(D_GDI);
    Reply r = h.request(D_GDI, mkInit(false, kPad));
    ASSERT_EQ(r.eType(), 14u);
    ASSERT_EQ(r.eErr(), E_OK);
    ASSERT_EQ(state(h), GifDevice::S_IDLE);
}

// ------------------------------------------------------------- loopback

struct Loopback : ::testing::Test {
    Rig rig;
    Host& a = rig.addCard(GCA_QC21);  // controller
    Host& b = rig.addCard(GCA_QC21);  // device
    uint32_t iTrans = 0;

    void SetUp() override {
        a.open(D_GCO);
        Reply r = a.request(D_GCO, mkInit(true, 0));
        ASSERT_EQ(r.eErr(), E_OK);
        r = a.request(D_GCO, GpibIfc().ti(Time(0, 100000)));
        ASSERT_TRUE(r.fStat() & F_CIC);
        openDevice(b);
    }
    void cmd(std::string bytes) {
        Reply r = a.request(D_GCO, mkCmd(++iTrans), bytes);
        ASSERT_EQ(r.eType(), 16u);
        ASSERT_EQ(r.eErr(), E_OK) << r.iErr();
    }
    void write(std::string data) {
        Reply r = a.request(D_GCO, mkWr(++iTrans, true), data);
        ASSERT_EQ(r.eErr(), E_OK) << r.iErr();
        ASSERT_EQ(r.wr()->cTrans(), data.size());
    }
    // Sends a query to the device and checks that it went up whole.
    void query(const std::string& q) {
        cmd({kUNL, kMTA0, static_cast<char>(kLAD + kPad)});
        write(q);
        rig.runUntil([&] { return state(b) == GifDevice::S_WAIT; });
        ASSERT_EQ(state(b), GifDevice::S_WAIT);
        Seen s = takeSeen(b);
        EXPECT_EQ(s.input, q);
        ASSERT_EQ(s.fEnd.size(), 1u);
        EXPECT_TRUE(s.fEnd[0]);
    }
};

TEST_F(Loopback, QueryAndAnswerWithEoi) {
    query("*IDN?\n");

    // The client answers before the controller asks: MAV is on while the
    // answer is pending and sent, off once it is complete.
    b.put(D_GDI, mkOutput(true), "VARNOK,9\n");
    EXPECT_EQ(state(b), GifDevice::S_RESP);
    EXPECT_EQ(b.chip.peekSpmr() & 0x10, 0x10);
    cmd({kUNL, kMLA0, static_cast<char>(kTAD + kPad)});
    Reply r = a.request(D_GCO, mkRd(100));
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_EQ(r.data, "VARNOK,9\n");
    EXPECT_TRUE(r.rd()->fDel());
    EXPECT_TRUE(r.rd()->fDelEnd());
    EXPECT_EQ(state(b), GifDevice::S_DONE);
    EXPECT_EQ(b.chip.peekSpmr() & 0x10, 0);
    EXPECT_EQ(b.chan(D_GDI, 0)->pcnKvdPool()->count(), 4u);
    Seen s = takeSeen(b);
    EXPECT_EQ(s.events, "");  // no talk request went unanswered

    // The next query starts a new exchange from S_DONE.
    query("MEAS?\n");
}

TEST_F(Loopback, AnswerGivenAfterTheControllerAsked) {
    query("R?\n");
    cmd({kUNL, kMLA0, static_cast<char>(kTAD + kPad)});
    a.put(D_GCO, mkRd(100));
    rig.runUntil([&] { return state(b) == GifDevice::S_BRQ; });
    ASSERT_EQ(state(b), GifDevice::S_BRQ);
    b.put(D_GDI, mkOutput(false), "12");
    b.put(D_GDI, mkOutput(true), "34\n");  // several messages, END on the last
    ASSERT_TRUE(rig.runUntil([&] { return !a.replies(D_GCO).empty(); }));
    Reply r = a.pop(D_GCO);
    EXPECT_EQ(r.data, "1234\n");
    EXPECT_TRUE(r.rd()->fDelEnd());
    EXPECT_EQ(state(b), GifDevice::S_DONE);
}

TEST_F(Loopback, ServiceRequestAndSerialPoll) {
    struct Case {
        uint32_t stb, sre;
        int spmr;
        bool fSrq;
    };
    for (const Case& k : {Case{0x04, 0x04, 0x44, true}, Case{0x04, 0x00, 0x04, false}}) {
        b.put(D_GDI, mkReport(k.stb, k.sre));
        EXPECT_EQ(b.chip.peekSpmr(), k.spmr);
        EXPECT_EQ(rig.bus.isAsserted(qvhw::L_SRQ), k.fSrq);
        cmd({kUNL, kMLA0, kSPE, static_cast<char>(kTAD + kPad)});
        Reply r = a.request(D_GCO, mkRd(1));
        EXPECT_EQ(r.eErr(), E_OK);
        ASSERT_EQ(r.data.size(), 1u);
        EXPECT_EQ(static_cast<unsigned char>(r.data[0]), k.spmr);
        cmd({kSPD, kUNT});
        EXPECT_FALSE(rig.bus.isAsserted(qvhw::L_SRQ));
    }
    EXPECT_EQ(state(b), GifDevice::S_IDLE);
    EXPECT_EQ(takeSeen(b).events, "");  // a serial poll is no talk request
}

TEST_F(Loopback, DeviceClearWhileSending) {
    query("DUMP?\n");
    b.put(D_GDI, mkOutput(true), pattern(200));
    cmd({kUNL, kMLA0, static_cast<char>(kTAD + kPad)});
    Reply r = a.request(D_GCO, mkRd(10));
    EXPECT_EQ(r.data, pattern(10));
    ASSERT_EQ(state(b), GifDevice::S_RESP);

    a.put(D_GCO, mkCmd(++iTrans), std::string{kUNL, static_cast<char>(kLAD + kPad), kSDC});
    ASSERT_TRUE(rig.runUntil([&] { return state(b) == GifDevice::S_DCAS; }));
    rig.runFor(10 * kMs);
    Seen s = takeSeen(b);
    EXPECT_EQ(s.events, "I");
    EXPECT_FALSE(b.gdi().isSending());
    EXPECT_EQ(b.chan(D_GDI, 0)->pcnKvdPool()->count(), 4u);  // the output was released
    EXPECT_TRUE(b.chip.holdsCommand());
    EXPECT_TRUE(a.replies(D_GCO).empty());  // the clear is held

    // Anything but the acknowledgement is released without effect.
    b.put(D_GDI, mkReport(0x01, 0x01));
    EXPECT_EQ(b.chip.peekSpmr() & 0x40, 0);
    b.put(D_GDI, mkOutput(true), "x");
    EXPECT_EQ(state(b), GifDevice::S_DCAS);
    EXPECT_EQ(b.chan(D_GDI, 0)->pcnKvdPool()->count(), 4u);

    b.put(D_GDI, GpibDeviceInitAck());
    EXPECT_EQ(state(b), GifDevice::S_IDLE);
    ASSERT_TRUE(rig.runUntil([&] { return !a.replies(D_GCO).empty(); }));
    EXPECT_EQ(a.pop(D_GCO).eErr(), E_OK);
    EXPECT_FALSE(b.chip.holdsCommand());
}

TEST_F(Loopback, Trigger) {
    cmd({kUNL, static_cast<char>(kLAD + kPad), kGET});  // completes: released at once
    rig.runFor(10 * kMs);
    EXPECT_EQ(takeSeen(b).events, "t");
    EXPECT_EQ(state(b), GifDevice::S_READ);
    EXPECT_FALSE(b.chip.holdsCommand());
}

// ------------------------------------------------- external controller

struct ExtDevice : ::testing::Test {
    Rig rig;
    Host& b = rig.addCard(GCA_QC21);
    ExternalController& ext = rig.addExtController(0);

    void SetUp() override {
        openDevice(b);
        ext.ifc();
    }
    void listen() { ASSERT_TRUE(ext.command({C_UNL, C_UNT, uint8_t(C_LAD + kPad), C_TAD + 0})); }
    void talk() { ASSERT_TRUE(ext.command({C_UNL, C_UNT, C_LAD + 0, uint8_t(C_TAD + kPad)})); }
    bool waitState(int e) {
        return rig.runUntil([&] { return state(b) == e; });
    }
};

TEST_F(ExtDevice, InitProgramsTheChipAsDevice) {
    Rig r2;
    Host& h = r2.addCard(GCA_7210);
    h.open(D_GDI);
    h.chip.clearAccessLog();
    ASSERT_EQ(h.request(D_GDI, mkInit(false, 9, 3)).eErr(), E_OK);
    std::string w;
    for (const RegAccess& ra : h.chip.accessLog()) {
        if (!ra.write)
            continue;
        char sz[16];
        std::snprintf(sz, sizeof sz, "W%u=%02X ", ra.reg, ra.value);
        w += sz;
    }
    EXPECT_NE(w.find("W4=32 W6=09 W6=83 W5=28 W5=70 W5=80 W5=A0 W5=C3 W5=00 W1=2B W2=01 "), std::string::npos)
        << w;
    char mpch[40];
    char* pEnd = KivDriver_print(h.driver(D_GDI), mpch, sizeof mpch);
    EXPECT_STREQ(mpch, "s(5,0,-,0) 0 ");
    EXPECT_EQ(pEnd, mpch + std::strlen(mpch));
    std::ostringstream osd, osc;
    osd << h.gdi();
    osc << h.gifCard();
    EXPECT_EQ(osd.str(), "5 " + osc.str());
}

TEST_F(ExtDevice, OpenAndCloseRefusals) {
    Rig r2;
    Host& h = r2.addCard(GCA_QC21);
    h.open(D_GDI);
    struct Case {
        GpibInit init;
        bool fFini;
        uint32_t eErr, iErr;
    };
    const Case mpcase[] = {
        {GpibInit(), true, E_STATE, 86},           // closing before opening
        {mkInit(false, 31), false, E_ADR, 46},     // primary address out of range
        {mkInit(false, 3, 32), false, E_ADR, 46},  // secondary address out of range
    };
    for (const Case& k : mpcase) {
        Reply r = k.fFini ? h.request(D_GDI, GpibFini()) : h.request(D_GDI, k.init);
        EXPECT_EQ(r.eType(), 14u);
        EXPECT_EQ(r.eErr(), k.eErr);
        EXPECT_EQ(r.iErr(), k.iErr);
        EXPECT_EQ(state(h), GifDevice::S_POFF);
    }
    h.chip.setResetFault(1, 0x10);
    Reply r = h.request(D_GDI, mkInit(false, 3));
    EXPECT_EQ(r.eErr(), E_HWFAIL);
    EXPECT_EQ(r.iErr(), 51u);
    EXPECT_EQ(state(h), GifDevice::S_POFF);
    h.chip.clearResetFault();
    EXPECT_EQ(h.request(D_GDI, mkInit(false, 3)).eErr(), E_OK);
    r = h.request(D_GDI, mkInit(false, 3));
    EXPECT_EQ(r.eErr(), E_STATE);
    EXPECT_EQ(r.iErr(), 36u);
    EXPECT_EQ(h.request(D_GDI, GpibFini()).eErr(), E_OK);
    EXPECT_EQ(state(h), GifDevice::S_POFF);
    EXPECT_TRUE(h.chip.inReset());
    // Messages while closed are released unserved.
    h.put(D_GDI, mkOutput(true), "x");
    EXPECT_EQ(h.chan(D_GDI, 0)->pcnKvdPool()->count(), 4u);
    EXPECT_TRUE(h.replies(D_GDI).empty());
}

TEST_F(ExtDevice, AddressChangesGoUp) {
    listen();
    talk();
    ASSERT_TRUE(ext.command({C_UNT}));
    rig.runFor(kMs);
    // Listener, then talker (passing through unaddressed), then nothing.
    std::vector<uint32_t> seen;
    for (uint32_t f : takeSeen(b).stat) {
        f &= F_LA | F_TA;
        if (seen.empty() || seen.back() != f)
            seen.push_back(f);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{F_LA, 0, F_TA, 0}));
}

TEST_F(ExtDevice, LongInputGoesUpIn256BytePieces) {
    listen();
    const std::string data = pattern(300);
    ASSERT_TRUE(ext.write(data, true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    Seen s = takeSeen(b);
    EXPECT_EQ(s.input, data);
    EXPECT_EQ(s.cIn, (std::vector<size_t>{256, 44}));
    EXPECT_EQ(s.fEnd, (std::vector<bool>{false, true}));
    EXPECT_EQ(b.gdi().cStac(GifDevice::STAC_BYTE_IN), 300u);
}

TEST_F(ExtDevice, TalkRequestWithNothingToSay) {
    listen();
    ASSERT_TRUE(ext.write("CONF\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    talk();
    ext.startRead(10, -1);
    ASSERT_TRUE(waitState(GifDevice::S_BRQ));
    b.put(D_GDI, GpibDeviceEomAck());
    EXPECT_EQ(state(b), GifDevice::S_IDLE);
    EXPECT_EQ(takeSeen(b).events, "u");
    EXPECT_TRUE(ext.readData().empty());
}

TEST_F(ExtDevice, AddressedToTalkWhileReading) {
    listen();
    ASSERT_TRUE(ext.write("PART", false));
    rig.runFor(kMs);
    EXPECT_EQ(state(b), GifDevice::S_READ);
    talk();
    ext.startRead(10, -1);
    ASSERT_TRUE(waitState(GifDevice::S_IDLE));
    Seen s = takeSeen(b);
    EXPECT_EQ(s.events, "u");
    EXPECT_EQ(s.input, "PART");  // what came so far goes up first
    EXPECT_EQ(s.fEnd, std::vector<bool>{false});
}

TEST_F(ExtDevice, NewInputWhileTheAnswerIsDue) {
    listen();
    ASSERT_TRUE(ext.write("A?\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    ext.startWrite("B?\n", true);
    ASSERT_TRUE(waitState(GifDevice::S_BAV));
    takeSeen(b);
    // The late answer is released unsent; the new input is read.
    b.put(D_GDI, mkOutput(true), "late");
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    EXPECT_TRUE(ext.done());
    Seen s = takeSeen(b);
    EXPECT_EQ(s.events, "i");
    EXPECT_EQ(s.input, "B?\n");
    EXPECT_EQ(b.chan(D_GDI, 0)->pcnKvdPool()->count(), 4u);
    EXPECT_EQ(b.chip.peekSpmr() & 0x10, 0);  // never answered
}

TEST_F(ExtDevice, TriggerInIdleKeepsReading) {
    listen();
    ASSERT_TRUE(ext.command({C_GET}));
    rig.runFor(kMs);
    EXPECT_EQ(takeSeen(b).events, "t");
    EXPECT_EQ(state(b), GifDevice::S_READ);
    ASSERT_TRUE(ext.write("X\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    EXPECT_EQ(takeSeen(b).input, "X\n");
}

TEST_F(ExtDevice, ForcedMavAndStatusByte) {
    listen();
    ASSERT_TRUE(ext.write("Q\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    b.put(D_GDI, mkReport(0x00, 0x10, 0x10));  // MAV forced off
    EXPECT_EQ(b.chip.peekSpmr(), 0x00);
    b.put(D_GDI, mkOutput(true), "ab");
    EXPECT_EQ(state(b), GifDevice::S_RESP);
    EXPECT_EQ(b.chip.peekSpmr(), 0x00);  // not set while sending
    talk();
    // Going to standby raises DO at once, without a bus event: the host
    // must serve the card before the controller waits for the bytes.
    ext.startRead(10, -1);
    ASSERT_TRUE(rig.runUntil([&] { return ext.done(); }));
    std::string got = ext.readData();
    bool fEoi = ext.readEndedOnEoi();
    EXPECT_EQ(got, "ab");
    EXPECT_TRUE(fEoi);
    EXPECT_EQ(state(b), GifDevice::S_DONE);
    EXPECT_EQ(b.chip.peekSpmr() & 0x10, 0);
}

// The service request follows the status byte that MAV is already part of:
// with service request enable 0x10, output makes the byte 0x50 and asserts SRQ.
TEST_F(ExtDevice, OutputSetsMavAndRequestsServiceThroughIt) {
    listen();
    ASSERT_TRUE(ext.write("Q\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    b.put(D_GDI, mkReport(0x00, 0x10));
    EXPECT_EQ(b.chip.peekSpmr(), 0x00);
    EXPECT_FALSE(rig.bus.isAsserted(qvhw::L_SRQ));
    b.put(D_GDI, mkOutput(true), "ab");
    EXPECT_EQ(state(b), GifDevice::S_RESP);
    EXPECT_EQ(b.chip.peekSpmr(), 0x50);
    EXPECT_TRUE(rig.bus.isAsserted(qvhw::L_SRQ));
}

// With every reply buffer taken the input waits in the chip (the talker
// waits); nothing is lost and nothing stops, and reading goes on as soon as
// the client frees a buffer.
TEST_F(ExtDevice, UpBufferShortageHoldsTheTalker) {
    b.setDrain(D_GDI, 0, false);
    listen();
    const std::string data = pattern(1500);
    ext.startWrite(data, true);
    rig.runFor(100 * kMs);
    EXPECT_FALSE(ext.done());
    EXPECT_EQ(b.chan(D_GDI, 0)->pcnKvuPool()->count(), 0u);
    EXPECT_TRUE(b.chip.holdsHandshake());
    EXPECT_EQ(state(b), GifDevice::S_READ);
    b.setDrain(D_GDI, 0, true);
    b.collect(D_GDI);
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    EXPECT_TRUE(ext.done());
    Seen s = takeSeen(b);
    EXPECT_EQ(s.input, data);
    EXPECT_TRUE(s.fEnd.back());
}

// An end-of-message acknowledgement in S_BRQ when no reply buffer is free:
// the 'u' event is posted once a buffer is freed, and the device reads
// again.
TEST_F(ExtDevice, AcknowledgementInBrqWithoutReplyBuffer) {
    b.setDrain(D_GDI, 0, false);
    KivChanKern* pc = b.chan(D_GDI, 0);
    // Use up buffers with address changes until one is left for the input.
    while (pc->pcnKvuPool()->count() > 2) {
        listen();
        ASSERT_TRUE(ext.command({C_UNL}));
        rig.runFor(kMs);
    }
    if (pc->pcnKvuPool()->count() == 2) {
        listen();
    } else {
        ASSERT_TRUE(ext.command({uint8_t(C_LAD + kPad)}));
    }
    rig.runFor(kMs);
    ASSERT_EQ(pc->pcnKvuPool()->count(), 1u);
    ASSERT_TRUE(ext.write("Q\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    ASSERT_EQ(pc->pcnKvuPool()->count(), 0u);
    talk();
    ext.startRead(10, -1);
    ASSERT_TRUE(waitState(GifDevice::S_BRQ));
    b.put(D_GDI, GpibDeviceEomAck());
    EXPECT_EQ(state(b), GifDevice::S_BRQ);  // the event waits for a buffer

    b.setDrain(D_GDI, 0, true);
    b.collect(D_GDI);
    EXPECT_EQ(state(b), GifDevice::S_IDLE);
    Seen s = takeSeen(b);
    EXPECT_EQ(s.events, "u");
    listen();
    ASSERT_TRUE(ext.write("NEXT\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    EXPECT_EQ(takeSeen(b).input, "NEXT\n");
}

TEST_F(ExtDevice, CloseWhileFillingKeepsTheInput) {
    listen();
    ASSERT_TRUE(ext.write("PARTIAL", false));
    rig.runFor(kMs);
    ASSERT_TRUE(b.gdi().isFilling());
    takeSeen(b);
    b.put(D_GDI, GpibFini());
    EXPECT_FALSE(b.gdi().isFilling());
    Seen s = takeSeen(b);
    EXPECT_EQ(s.input, "PARTIAL");  // up before the answer
    ASSERT_EQ(s.other.size(), 1u);
    EXPECT_EQ(s.other[0].eType(), 14u);
    EXPECT_EQ(s.other[0].eErr(), E_OK);
    EXPECT_EQ(b.chan(D_GDI, 0)->pcnKvuPool()->count(), 4u);
    // Reopened, a new input starts a new message.
    ASSERT_EQ(b.request(D_GDI, mkInit(false, kPad)).eErr(), E_OK);
    ext.ifc();
    listen();
    ASSERT_TRUE(ext.write("NEW\n", true));
    ASSERT_TRUE(waitState(GifDevice::S_WAIT));
    EXPECT_EQ(takeSeen(b).input, "NEW\n");
}

}  // namespace
}  // namespace gdevtest
