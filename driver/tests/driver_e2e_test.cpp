// End to end: a Win32 program opens the channels of a bus card through the
// framework's kernel factory, the kernel stand-in runs the driver, and the
// bus core drives the simulated chip and the instruments on its bus.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>

#include "buskern_version.h"
#include "driver_fixture.h"
#include "gpibcards.h"

namespace drvtest {
namespace {

using QVdepKiv100::Factories;
using QVdepKiv100::Factory;

struct Board {
    std::unique_ptr<KivCall> gco0;
    std::unique_ptr<KivCall> gco1;
};

Board openBoard(int n) {
    Board b;
    Factories fa;
    std::unique_ptr<Factory> pf(fa.createFactory(("kernel:" + devicePath(n)).c_str()));
    EXPECT_NE(nullptr, pf);
    if (!pf)
        return b;
    KivCall* pum = nullptr;
    QVdepHivro100::Failables st = pf->createKiv(&pum, &gcoProto(), 0);
    EXPECT_TRUE(st.isGood()) << (st.szErr() ? st.szErr() : "") << " " << st.iErr();
    b.gco0.reset(pum);
    st = pf->createKiv(&pum, &gcoProto(), 1);
    EXPECT_TRUE(st.isGood()) << (st.szErr() ? st.szErr() : "") << " " << st.iErr();
    b.gco1.reset(pum);
    return b;
}

class EveryBusCard : public DriverTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EveryBusCard, WritesAQueryAndReadsItsAnswer) {
    boot({cardOfType(GetParam())});
    ASSERT_EQ(STATUS_SUCCESS, qvsim::ktest::bootStartStatus(0));
    Board b = openBoard(0);
    ASSERT_TRUE(b.gco0 && b.gco1);
    KivCall& c = *b.gco0;

    Answer a = xch(c, mkInit(true, 0));
    ASSERT_TRUE(a.ok) << a.err;
    ASSERT_EQ(GpibInfoResp::c_eType, a.eType());
    EXPECT_EQ(E_OK, a.eErr());
    const GcArchE archs[] = {GCA_QC22, GCA_QC21, GCA_7210, GCA_QC21, GCA_QC22, GCA_QC21, GCA_QC21};
    EXPECT_EQ(archs[GetParam()], pGpibInfoResp(&a.ucb)->info().eArch());

    a = xch(c, GpibIfc().ti(Time(0, 100000)));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(E_OK, a.eErr());
    a = xch(c, GpibRen().fSet(true));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(E_OK, a.eErr());
    qvhw::Instrument& dev = instrument(0);
    dev.setLogging(true);
    dev.clearLogs();

    a = xch(c, mkCmd(1, true), talkTo(1));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(GpibWrResp::c_eType, a.eType());
    EXPECT_EQ(E_OK, a.eErr());
    // The data of a put is what its descriptor holds, not the whole room.
    char mpchWr[512] = "*IDN?";
    KivData ddWr(mpchWr, sizeof mpchWr);
    KivData ddLen(mpchWr, 5);
    ddWr.setSize(ddLen);
    GpibCwr wr = mkWr(2, true, true);
    a = Answer();
    KivData duWr(nullptr, 0);
    a.ok = c.xchMsg(&wr, &ddWr, &a.ucb, &duWr).isGood();
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(E_OK, a.eErr());
    EXPECT_EQ(5u, pGpibWrResp(&a.ucb)->cTrans());
    EXPECT_EQ("*IDN?", dev.dataReceived());
    ASSERT_FALSE(dev.received().empty());
    EXPECT_TRUE(dev.received().back().eoi);

    a = xch(c, mkCmd(3, true), listenFrom(1));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(E_OK, a.eErr());
    a = xch(c, mkRd(512));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(GpibRdResp::c_eType, a.eType());
    EXPECT_EQ(E_OK, a.eErr());
    EXPECT_EQ(std::string(c_szIdn) + "\n", a.data);

    a = xch(c, mkWait(Time(), 0));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(E_OK, a.eErr());
    b = Board();
    qvsim::shutdownMachine();
}

INSTANTIATE_TEST_SUITE_P(CardTypes, EveryBusCard, ::testing::Range(0u, 7u));

// ------------------------------------------------------------------ opening

class Channels : public DriverTest {
protected:
    static void SetUpTestSuite() { boot({cardOfType(0)}); }
    static void TearDownTestSuite() { qvsim::shutdownMachine(); }
};

TEST_F(Channels, CreateNames) {
    struct Case {
        const char* szRest;
        bool fOpens;
    } cases[] = {
        {"\\gco\\0", true}, {"\\gco\\1", true},   {"\\gco\\2", false}, {"\\gdi\\0", true},
        {"\\gti\\0", true}, {"\\gdi\\1", false},  {"\\gti\\1", false}, {"\\gxx\\0", false},
        {"\\gco0", false},  {"\\gco\\00", false}, {"", false},         {"\\gco\\/", false},
        {"/gco/0", true},  // the separators are not examined
    };
    for (const Case& c : cases) {
        HANDLE h = openChannel(devicePath(0) + c.szRest);
        EXPECT_EQ(c.fOpens, h != INVALID_HANDLE_VALUE) << c.szRest;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        else
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError()) << c.szRest;
    }
}

TEST_F(Channels, OneFileAChannelOneProtocolACard) {
    HANDLE h0 = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gco\\0"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gdi\\0"));
    HANDLE h1 = openChannel(devicePath(0) + "\\gco\\1");
    EXPECT_NE(INVALID_HANDLE_VALUE, h1);
    CloseHandle(h0);
    // The other channel still holds the protocol.
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gdi\\0"));
    h0 = openChannel(devicePath(0) + "\\gco\\0");
    EXPECT_NE(INVALID_HANDLE_VALUE, h0);
    CloseHandle(h0);
    CloseHandle(h1);
    HANDLE hd = openChannel(devicePath(0) + "\\gdi\\0");
    EXPECT_NE(INVALID_HANDLE_VALUE, hd);
    CloseHandle(hd);
}

TEST_F(Channels, ProtocolCheckThroughTheFactory) {
    KivKernel ok(&gcoProto(), devicePath(0).c_str(), "0");
    EXPECT_TRUE(ok.isGood());
    // The device protocol's text does not match the open controller
    // protocol; its channel opens but fails the check.
    HANDLE h = openChannel(devicePath(0) + "\\gco\\1");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    KivProto other(gdiProto().szProto(), "gco");
    KivKernel bad(&other, devicePath(0).c_str(), "1");
    EXPECT_EQ(QVdepHivro100::Failable::E_FAIL, bad.eStat());
    EXPECT_STREQ("DeviceIoControl(prochk) failed", bad.szErr());
    EXPECT_EQ(ERROR_NO_SYSTEM_RESOURCES, bad.iErr());
    KivKernel busy(&gcoProto(), devicePath(0).c_str(), "0");
    EXPECT_STREQ("can't open", busy.szErr());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, busy.iErr());
}

TEST_F(Channels, ControlBufferReusedForALargerAnswer) {
    KivKernel gco(&gcoProto(), devicePath(0).c_str(), "0");
    ASSERT_TRUE(gco.isGood());
    KivControlBuf ucb;
    char room[512];
    GpibFini fini;
    KivData du(room, sizeof room);
    // Before the opening a closing is refused with a plain answer ...
    ASSERT_TRUE(gco.xchMsg(&fini, nullptr, &ucb, &du).isGood());
    EXPECT_EQ(GpibResp::c_eType, ucb._eType);
    EXPECT_EQ(20u, ucb._size);
    // ... and the same buffer then takes the larger interface information.
    GpibInit init = mkInit(true, 0);
    KivData du2(room, sizeof room);
    ASSERT_TRUE(gco.xchMsg(&init, nullptr, &ucb, &du2).isGood()) << gco.iErr();
    EXPECT_EQ(GpibInfoResp::c_eType, ucb._eType);
    EXPECT_EQ(32u, ucb._size);
    EXPECT_EQ(0u, du2.cData());
}

TEST_F(Channels, IdentificationRead) {
    HANDLE h = openChannel(devicePath(0) + "\\gdi\\0", FILE_READ_DATA);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char buf[2048];
    DWORD cb = 99;
    ASSERT_TRUE(ReadFile(h, buf, 1023, &cb, nullptr));
    EXPECT_EQ(0u, cb);
    ASSERT_TRUE(ReadFile(h, buf, 1024, &cb, nullptr));
    std::string s(buf, cb);
    // "did=vgpib vers=6.130  <build time> " and the card's line.
    const std::string sHead = "did=vgpib vers=6.130  ";
    const std::string sCard =
        "+00:00  id={4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0000 name=BUS-PCI-NX org=Varnok arch=QC23 cintr=";
    ASSERT_GT(s.size(), sHead.size() + 19 + sCard.size()) << s;
    EXPECT_EQ(sHead, s.substr(0, sHead.size()));
    std::string sTime = s.substr(sHead.size(), 19);  // YYYY-MM-DDTHH:MM:SS
    EXPECT_EQ('T', sTime[10]) << sTime;
    // The version text is the one the build made for the image's version
    // resource.
    EXPECT_EQ(std::string("did=vgpib vers=") + QV_DRIVER_VERSION_TEXT + " ",
              s.substr(0, sHead.size() + 19 + 8))
        << s;
    EXPECT_EQ(sCard, s.substr(sHead.size() + 19, sCard.size())) << s;
    unsigned cIntr = 0, cTimer = 0;
    char chEnd = 0;
    EXPECT_EQ(
        3, sscanf(s.c_str() + sHead.size() + 19 + sCard.size(), "%u ctimer=%u%c", &cIntr, &cTimer, &chEnd));
    EXPECT_EQ('\n', chEnd);
    EXPECT_EQ('\n', s.back());
    EXPECT_GT(cTimer, 0u);
    ASSERT_TRUE(ReadFile(h, buf, 1024, &cb, nullptr));
    EXPECT_EQ(0u, cb);
    ASSERT_TRUE(ReadFile(h, buf, 4000 > sizeof buf ? sizeof buf : 4000, &cb, nullptr));
    EXPECT_EQ(s.size(), cb);
    CloseHandle(h);
}

// ------------------------------------------------------------- plug and play

TEST(DriverPnp, SlotsNamesAndRemoval) {
    std::vector<qvsim::CardDesc> cards;
    for (int i = 0; i < 9; ++i)
        cards.push_back(cardOfType(i == 1 ? 1 : 0, i));
    cards[8].driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0099";
    // A card of the USB model and one of a type beyond the table.
    qvsim::CardDesc usb = cardOfType(0, 10);
    usb.cardType = 7;
    qvsim::CardDesc beyond = cardOfType(0, 11);
    beyond.cardType = 8;
    cards.push_back(usb);
    cards.push_back(beyond);
    boot(cards);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::bootStartStatus(i)) << i;
    std::string log = qvsim::ktest::dbgText();
    EXPECT_NE(std::string::npos, log.find("vgpib: no free card slot\n"));
    EXPECT_EQ(nullptr, qvsim::ktest::topDevice(8));
    EXPECT_EQ(nullptr, qvsim::ktest::topDevice(9));
    EXPECT_EQ(nullptr, qvsim::ktest::topDevice(10));
    EXPECT_NE(std::string::npos, log.find("CardType 8=(-nil-)"));
    // The AMCC card got its bridge set up before its registers were read.
    EXPECT_NE(std::string::npos, log.find("vgpib1: AMCC5920 configured"));
    EXPECT_EQ(std::string::npos, log.find("vgpib0: AMCC5920 configured"));

    // Removal without and with an open file; the card keeps its number.
    qvsim::ktest::clearDbgLog();
    HANDLE h = openChannel(devicePath(3) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // A get held at the removal ends then; later requests are refused.
    KivControlBuf ucb;
    KivIoc ioc{};
    ioc._cu = QVdepKiv100::KivMemStruct{reinterpret_cast<char*>(&ucb + 1), reinterpret_cast<char*>(&ucb + 1),
                                        reinterpret_cast<char*>(&ucb)};
    qvwin32::PendingIoctl* pp =
        qvwin32::beginDeviceIoControl(h, 0x22200B, &ioc, sizeof ioc, &ioc, sizeof ioc);
    EXPECT_FALSE(qvwin32::isDone(pp));
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(2));
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(3));
    EXPECT_FALSE(qvwin32::finishDeviceIoControl(pp, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(2) + "\\gco\\0"));
    DWORD cb;
    EXPECT_FALSE(DeviceIoControl(h, 0x22200B, &ioc, sizeof ioc, &ioc, sizeof ioc, &cb, nullptr));
    CloseHandle(h);
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::addDevice(3));
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::start(3));
    h = openChannel(devicePath(3) + "\\gco\\0");
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    log = qvsim::ktest::dbgText();
    EXPECT_NE(std::string::npos, log.find("vgpib: Device index (3)"));
    EXPECT_NE(std::string::npos, log.find("vgpib2: dtCardBus"));
    // The card removed with a file open was released, not destroyed.
    EXPECT_EQ(std::string::npos, log.find("vgpib3: dtCardBus"));
    EXPECT_NE(std::string::npos, log.find("vgpib3: released"));
    qvsim::ktest::StopRecord sr;
    EXPECT_FALSE(qvsim::ktest::lastStop(&sr));
    qvsim::shutdownMachine();
}

TEST(DriverPnp, StartFailuresAndConstructionFailure) {
    std::vector<qvsim::CardDesc> cards;
    for (int i = 0; i < 6; ++i)
        cards.push_back(cardOfType(0, i));
    cards[0].irq = -1;                  // no interrupt resource
    cards[1].ports = {{0x9000, 0x40}};  // no region of that length
    cards[1].chipWindow = 0;
    cards[2].lowerStart = qvsim::LowerStart::Fail;
    cards[2].lowerStatus = STATUS_DEVICE_NOT_READY;
    cards[3].lowerStart = qvsim::LowerStart::Pend;
    cards[3].lowerStatus = STATUS_SUCCESS;
    boot(cards);
    // "CardType" of another type than a 4-byte REG_DWORD is not a card type;
    // a "Debug" value that is no REG_DWORD leaves the mask as it is.
    std::vector<uint8_t> bin = {0, 0, 0, 0};
    qvsim::machine()
        .registry()
        .root()
        ->find(qvsim::deviceKeyPath(qvsim::machine().desc().cards[4]))
        ->setBinary("CardType", bin);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, qvsim::ktest::bootStartStatus(0));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, qvsim::ktest::bootStartStatus(1));
    EXPECT_EQ(STATUS_DEVICE_NOT_READY, qvsim::ktest::bootStartStatus(2));
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::bootStartStatus(3));
    std::string log = qvsim::ktest::dbgText();
    EXPECT_NE(std::string::npos, log.find("vgpib1: no region to setup\n"));
    EXPECT_NE(std::string::npos, log.find("vgpib1: no i/o region\n"));
    EXPECT_EQ(std::string::npos, log.find("vgpib2: CardBus::pnpStartDevice"));
    // Cards that did not start refuse every open; the pended start serves.
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gco\\0"));
    HANDLE h = openChannel(devicePath(3) + "\\gco\\0");
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);

    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(4));
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, qvsim::ktest::addDevice(4));
    // A failed block allocation: nothing is created, nothing is left.
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(5));
    size_t cBlocks = qvsim::ktest::poolStats().blocks;
    qvsim::ktest::poolFailNth(20);
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, qvsim::ktest::addDevice(5));
    EXPECT_EQ(cBlocks, qvsim::ktest::poolStats().blocks);
    EXPECT_NE(std::string::npos, qvsim::ktest::dbgText().find("vgpib: Card construction failed\n"));
    // A card whose status is not good shows its failure text.
    EXPECT_NE(std::string::npos, qvsim::ktest::dbgText().find("vgpib5: dtCardBus (no memory)\n"));
    EXPECT_EQ(nullptr, qvsim::ktest::topDevice(5));
    // Removing cards that never started frees their blocks.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(i)) << i;
    EXPECT_EQ(0u, qvsim::ktest::poolStats().blocks);
    qvsim::shutdownMachine();
}

TEST(DriverPnp, DebugMaskFromTheServiceKey) {
    struct Case {
        int64_t debug;
        bool fError;  // an error line ("can't open")
        bool fLife;   // a life-cycle line ("vwmCreate")
    } cases[] = {{-1, true, true}, {0, false, false}, {0x1, true, false}, {0x303, true, true}};
    for (const Case& c : cases) {
        boot({cardOfType(0)}, c.debug);
        HANDLE h = openChannel(devicePath(0) + "\\gco\\2");
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        std::string log = qvsim::ktest::dbgText();
        EXPECT_NE(std::string::npos, log.find("varnokgpib load\n"));
        EXPECT_EQ(c.fError, log.find("can't open") != std::string::npos) << c.debug;
        EXPECT_EQ(c.fLife, log.find("vwmCreate(12, \\gco\\2)") != std::string::npos) << c.debug;
        EXPECT_EQ(c.debug == 0x303 || c.debug == 0x1, log.find("vgpib: debug=") != std::string::npos);
        qvsim::shutdownMachine();
    }
}

// The simulated PC puts on a card described without a chip the chip of its
// card type; its list of those chips names the architectures of the card
// model table's rows, by which the driver drives the cards.
TEST(DriverCards, TheMachinesChipOfEachCardTypeIsTheArchitectureOfItsRow) {
    using namespace QVdepGpib100;
    const void* const mppArg[] = {adPciNx._pArg,   adPciAmcc._pArg, adIsa._pArg,   adPc104._pArg,
                                  adPc104nx._pArg, adPcm._pArg,     adPciPlx._pArg};
    for (uint32_t t = 0; t < std::size(mppArg); ++t) {
        std::string arch = mpszGcArch[gcArchOfArg(mppArg[t])];
        std::transform(arch.begin(), arch.end(), arch.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(arch, qvsim::chipOfCardType(t)) << "card type " << t;
    }
    // The USB adapter's own chip, which its row names by text only.
    EXPECT_STREQ("QC22", adUsb._ad._szArch);
    EXPECT_STREQ("qc22", qvsim::chipOfCardType(7));
    EXPECT_EQ(nullptr, mppadGpib[8]);
}

}  // namespace
}  // namespace drvtest
