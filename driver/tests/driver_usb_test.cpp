// The USB adapter end to end: a Win32 program, the kernel stand-in with its
// USB stack, the driver's USB transport, and the simulated EZ-USB adapter
// running the bus core on its own chip and bus. Start and stop, firmware
// downloads at open and close, the wire form of the transfers, the
// failures of each step, unplugging, and the same answers as a bus card.
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver_fixture.h"
#include "ezusb.h"
#include "gpibfw.h"

namespace drvtest {
namespace {

using QVdepKiv100::Factories;
using QVdepKiv100::KivMemStruct;
using qvhw::EzUsbAdapter;

constexpr DWORD c_codePut = 0x222007;
constexpr DWORD c_codeGet = 0x22200B;
constexpr DWORD c_codeXch = 0x22200F;

EzUsbAdapter& adapter(size_t card = 0) { return *qvsim::machine().card(card).usb; }

bool dbgHas(const std::string& s) { return qvsim::ktest::dbgText().find(s) != std::string::npos; }

KivMemStruct mem(const void* pv, size_t cb) {
    char* pch = static_cast<char*>(const_cast<void*>(pv));
    return KivMemStruct{pch + cb, pch + cb, pch};
}

DWORD ioctl(HANDLE h, DWORD code, void* pv, DWORD cb) {
    DWORD cbDone = 0;
    return DeviceIoControl(h, code, pv, cb, pv, cb, &cbDone, nullptr) ? 0 : GetLastError();
}

// The firmware-load writes of one image as the adapter must see them:
// CPUCS 1, every record in order, CPUCS 0.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> downloadOf(const QVdepKiv100::ezusb_hex_record* pfw) {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> v;
    v.push_back({0xE600, {1}});
    for (const auto* pr = pfw; pr->_addr != 0xFFFF; ++pr)
        v.push_back({pr->_addr, std::vector<uint8_t>(pr->_data, pr->_data + pr->_cData)});
    v.push_back({0xE600, {0}});
    return v;
}

std::vector<std::pair<uint16_t, std::vector<uint8_t>>> writesSeen() {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> v;
    for (const auto& w : adapter().memWrites())
        v.push_back({w.addr, w.data});
    return v;
}

class Usb : public DriverTest {
protected:
    void TearDown() override {
        DriverTest::TearDown();
        qvsim::shutdownMachine();
    }
    // An open channel with the protocol check passed.
    std::unique_ptr<KivKernel> channel(int iChan, const KivProto& proto = gcoProto()) {
        std::string dev = devicePath(0);
        std::string chan = std::to_string(iChan);
        auto p = std::make_unique<KivKernel>(&proto, dev.c_str(), chan.c_str());
        bool fOk = p->isGood();
        EXPECT_TRUE(fOk) << chan;
        return fOk ? std::move(p) : nullptr;
    }
};

TEST_F(Usb, StartSelectsSettingOneAndLoadsTheIdleImage) {
    boot({usbAdapter()});
    ASSERT_EQ(STATUS_SUCCESS, qvsim::ktest::bootStartStatus(0));
    EzUsbAdapter& a = adapter();
    EXPECT_EQ(1, a.configuration());
    EXPECT_EQ(1, a.setting());
    EXPECT_EQ("gid", a.image());
    EXPECT_EQ(downloadOf(QVdepGpib100::gid_firmware), writesSeen());
    // Descriptors: the device, 9 bytes of the configuration, then all of it.
    const auto& log = a.transferLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ("ctl 80 06 0100 0000 18 ok 18", log[0]);
    EXPECT_EQ("ctl 80 06 0200 0000 9 ok 9", log[1]);
    std::string full = std::to_string(a.configurationDescriptor().size());
    EXPECT_EQ("ctl 80 06 0200 0000 " + full + " ok " + full, log[2]);
    EXPECT_EQ("ctl 00 09 0001 0000 0 ok 0", log[3]);
    EXPECT_EQ("ctl 01 0b 0001 0000 0 ok 0", log[4]);
    EXPECT_TRUE(dbgHas("configuration sizes=" + full));
    EXPECT_TRUE(dbgHas("if=0 as=1 cl=0xff sc=0xff pr=0xff np=6"));
    EXPECT_TRUE(dbgHas("pi=5 ad=0x88 iv=0 mps=512, mts=4096"));
    // What stays allocated: the configuration descriptor.
    EXPECT_EQ(1u, qvsim::ktest::poolStats().blocks);

    // The identification line of the adapter.
    HANDLE h = openChannel(devicePath(0) + "\\gco\\0", GENERIC_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char sz[1024] = {};
    DWORD cb = 0;
    ASSERT_TRUE(ReadFile(h, sz, sizeof sz, &cb, nullptr));
    EXPECT_EQ(std::string("did=vgpib vers=") + "", std::string(sz, 15));
    EXPECT_NE(std::string::npos,
              std::string(sz, cb).find(
                  " id={4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0000 name=BUS-USB-B org=Varnok arch=QC22\n"))
        << sz;
    CloseHandle(h);

    // Removal unconfigures the adapter and frees everything.
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(0));
    EXPECT_EQ(0, a.configuration());
    EXPECT_EQ(0u, qvsim::ktest::poolStats().blocks);
}

// Each step of the start that can fail, with its status and message; the
// start leaves nothing allocated.
TEST_F(Usb, StartFailures) {
    struct Case {
        const char* variant;
        int injectKind;  // -1 none, else an EzUsbAdapter::Xfer
        int skip;
        int poolFail;  // -1 none, else the pool allocation that fails
        NTSTATUS st;
        const char* message;
    } cases[] = {
        {"four-endpoints", -1, 0, -1, STATUS_DEVICE_DATA_ERROR, "4 is the wrong number of endpoints"},
        {"no-setting1", -1, 0, -1, STATUS_DEVICE_DATA_ERROR, "No interface for device"},
        {"descriptor-fails", -1, 0, -1, STATUS_UNSUCCESSFUL,
         "Error 0xc0000001 trying to read device descriptor"},
        {"select-fails", -1, 0, -1, STATUS_UNSUCCESSFUL, "Error 0xC0000001 trying to select configuration"},
        {"fx2", int(EzUsbAdapter::Xfer::Descriptor), 1, -1, STATUS_UNSUCCESSFUL,
         "error 0xc0000001 trying to read configuration descriptor 1"},
        {"fx2", int(EzUsbAdapter::Xfer::Descriptor), 2, -1, STATUS_UNSUCCESSFUL,
         "Error 0xC0000001 trying to read configuration descriptor 1"},
        // Pool allocations of the start: a request for each transfer, the
        // descriptor after the second, the configuration request after the
        // third.
        {"fx2", -1, 0, 0, STATUS_INSUFFICIENT_RESOURCES, "Unable to allocate IRP for sending URB"},
        {"fx2", -1, 0, 2, STATUS_INSUFFICIENT_RESOURCES,
         "Unable to allocate 111 bytes for configuration descriptor"},
        {"fx2", -1, 0, 4, STATUS_INSUFFICIENT_RESOURCES, "Unable to create configuration request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.message);
        qvsim::MachineDesc d;
        d.cards = {usbAdapter(0, c.variant)};
        d.driverPath = {QV_BUSKERN_DIR};
        d.autoStart = false;
        d.registry.emplace_back(qvsim::servicePath("buskern"), "Debug", qvsim::kRegDword,
                                std::vector<uint8_t>{0xFF, 0x03, 0, 0});
        qvsim::rebootMachine(d);
        ASSERT_EQ(STATUS_SUCCESS, qvsim::ktest::addDevice(0));
        size_t cBlocks = qvsim::ktest::poolStats().blocks;
        if (c.injectKind >= 0)
            adapter().failTransfer(EzUsbAdapter::Xfer(c.injectKind), c.skip, qvhw::UsbResult::Stall);
        if (c.poolFail >= 0)
            qvsim::ktest::poolFailNth(c.poolFail);
        EXPECT_EQ(c.st, qvsim::ktest::start(0));
        qvsim::ktest::poolFailNth(-1);
        EXPECT_TRUE(dbgHas(c.message)) << qvsim::ktest::dbgText();
        EXPECT_EQ(cBlocks, qvsim::ktest::poolStats().blocks);
        EXPECT_EQ(0u, adapter().memWrites().size());
        // No channel opens on an adapter that did not start.
        EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gco\\0"));
        EXPECT_TRUE(dbgHas("adapter not started"));
        EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(0));
        EXPECT_EQ(0u, qvsim::ktest::poolStats().blocks);
    }
}

TEST_F(Usb, OpensAndClosesSwitchTheFirmware) {
    boot({usbAdapter()});
    EzUsbAdapter& a = adapter();
    a.clearMemWrites();
    HANDLE h0 = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h0);
    EXPECT_EQ(downloadOf(QVdepGpib100::gco_firmware), writesSeen());
    EXPECT_EQ("gco", a.image());
    EXPECT_TRUE(dbgHas("download firmware (operation)"));
    EXPECT_TRUE(dbgHas("usb download done"));

    a.clearMemWrites();
    HANDLE h1 = openChannel(devicePath(0) + "\\gco\\1");
    ASSERT_NE(INVALID_HANDLE_VALUE, h1);
    EXPECT_TRUE(a.memWrites().empty());

    // Refused: a channel open already, a channel other than 0 and 1,
    // another protocol while one is open.
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gco\\0"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gco\\2"));
    CloseHandle(h1);
    EXPECT_TRUE(a.memWrites().empty());
    EXPECT_TRUE(dbgHas("close chan 0 1 f=0x1"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gdi\\1"));
    EXPECT_TRUE(dbgHas("Attempt to open different driver 1 while open &d"));
    EXPECT_TRUE(a.memWrites().empty());
    CloseHandle(h0);
    EXPECT_EQ(downloadOf(QVdepGpib100::gid_firmware), writesSeen());
    EXPECT_EQ("gid", a.image());

    // Any protocol's channel 0 or 1 opens once the adapter is idle again.
    a.clearMemWrites();
    HANDLE h = openChannel(devicePath(0) + "\\gdi\\1");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(downloadOf(QVdepGpib100::gdi_firmware), writesSeen());
    EXPECT_EQ("gdi", a.image());
    CloseHandle(h);
}

TEST_F(Usb, AFailedDownloadRefusesTheOpen) {
    boot({usbAdapter()});
    EzUsbAdapter& a = adapter();
    a.clearMemWrites();
    // The sixth firmware write of the download fails.
    a.failTransfer(EzUsbAdapter::Xfer::Vendor, 5);
    EXPECT_EQ(INVALID_HANDLE_VALUE, openChannel(devicePath(0) + "\\gco\\0"));
    EXPECT_TRUE(dbgHas("Error 0xc0000001 trying write ezusb memory"));
    EXPECT_EQ(5u, a.memWrites().size());
    EXPECT_EQ(EzUsbAdapter::Cpu::Reset, a.cpu());
    // The next open downloads again.
    a.clearMemWrites();
    HANDLE h = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(downloadOf(QVdepGpib100::gco_firmware), writesSeen());
    CloseHandle(h);
}

// Downloads never interleave: an open that comes while another open's
// download runs (here: work of another thread during that download) waits
// for the open lock. On the simulated machine, which runs one thread, the
// waiting open can only wait for ever, and the machine says so; an open
// that did not wait would start a second download in the middle of the
// first.
TEST_F(Usb, ASecondOpenWaitsForTheFirstDownload) {
    boot({usbAdapter()});
    adapter().clearMemWrites();
    qvsim::Machine& m = qvsim::machine();
    m.schedule(m.nowNs() + 10 * qvhw::kMs, [] {
        qvsim::ktest::queuePassive([] {
            size_t cWrites = adapter().memWrites().size();
            fprintf(stderr, "second open after %zu writes\n", cWrites);
            openChannel(devicePath(0) + "\\gco\\1");
            fprintf(stderr, "second open done after %zu writes\n", adapter().memWrites().size());
        });
    });
    EXPECT_DEATH(openChannel(devicePath(0) + "\\gco\\0"),
                 "second open after [0-9]+ writes\n(.|\n)*wait for a kernel object "
                 "\\(KeWaitForSingleObject\\) can never end");
}

TEST_F(Usb, ARequestGoesOutInTheWireForm) {
    boot({usbAdapter()});
    auto c = channel(0);
    ASSERT_TRUE(c);
    Answer a = xch(*c, mkInit(true, 0));
    ASSERT_TRUE(a.ok) << a.err;
    ASSERT_EQ(GpibInfoResp::c_eType, a.eType());
    EXPECT_EQ(E_OK, a.eErr());
    EXPECT_EQ(GCA_QC22, pGpibInfoResp(&a.ucb)->info().eArch());
    adapter().clearOutFrames();

    GpibCrd rd;
    rd.termIn().cEos(1).fDelEnd(true).fEos7(false);
    rd.termIn().chEos(0, 0x0A);
    rd.tiTmo(Time(3, 500000000)).cMax(512);
    ASSERT_TRUE(put(*c, rd));
    const std::vector<uint8_t> want = {0x0D, 0x01, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x03, 0x1D, 0xCD, 0x65, 0x00, 0x00, 0x00, 0x02, 0x00};
    const auto& f = adapter().outFrames();
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(qvhw::ezusb::EP2_OUT, f[0].ep);
    EXPECT_EQ(want, f[0].bytes);
    EXPECT_TRUE(f[1].bytes.empty());  // no data: an empty transfer
    // The read ends at once: nobody talks.
    Answer r = get(*c);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(GpibRdResp::c_eType, r.eType());

    // A control cut short after its header goes out with zeros for the
    // fields it lacks, not with what a buffer held before.
    adapter().clearOutFrames();
    QVdepKiv100::KivControlStruct crdHead{8, GpibCrd::c_eType};
    HANDLE h = c->h();
    KivIoc ioc{};
    ioc._cd = mem(&crdHead, sizeof crdHead);
    ASSERT_EQ(0u, ioctl(h, c_codePut, &ioc, sizeof ioc));
    ASSERT_EQ(2u, adapter().outFrames().size());
    std::vector<uint8_t> zeros(19, 0);
    zeros[0] = 0x0D;
    EXPECT_EQ(zeros, adapter().outFrames()[0].bytes);
}

// A put that cannot go out in one message is refused before anything is
// sent: more than 512 data bytes, a control the protocol cannot write.
TEST_F(Usb, PutsThatCannotGoOutSendNothing) {
    boot({usbAdapter()});
    HANDLE h = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    adapter().clearOutFrames();
    adapter().clearTransferLog();

    GpibCwr wr = mkWr(1, true, true);
    std::string big(513, 'x');
    KivIoc ioc{};
    ioc._cd = mem(&wr, wr._size);
    ioc._dd = mem(big.data(), big.size());
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), ioctl(h, c_codePut, &ioc, sizeof ioc));

    QVdepKiv100::KivControlStruct unknown{8, 99};
    ioc._cd = mem(&unknown, sizeof unknown);
    ioc._dd = mem(big.data(), 10);
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), ioctl(h, c_codePut, &ioc, sizeof ioc));
    EXPECT_TRUE(dbgHas("can't marshal control type=99 size=0"));

    EXPECT_TRUE(adapter().outFrames().empty());
    EXPECT_TRUE(adapter().transferLog().empty());
    // 512 bytes go.
    ioc._cd = mem(&wr, wr._size);
    ioc._dd = mem(big.data(), 512);
    EXPECT_EQ(0u, ioctl(h, c_codePut, &ioc, sizeof ioc));
    ASSERT_EQ(2u, adapter().outFrames().size());
    EXPECT_EQ(512u, adapter().outFrames()[1].bytes.size());
    CloseHandle(h);
}

// A get whose control bytes are no control of the protocol: the data is
// there, the control limit stays, the status is STATUS_DEVICE_DATA_ERROR;
// for a 32-bit caller the limits come back in its own layout.
TEST_F(Usb, AGetWithAnUnreadableControl) {
    boot({usbAdapter()});
    HANDLE h = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);

    adapter().injectFrame(0, {'a', 'b', 'c'});
    adapter().injectFrame(0, {0xFF, 0x00});
    KivControlBuf ucb;
    char room[512];
    KivIoc ioc{};
    ioc._cu = mem(&ucb, sizeof ucb);
    ioc._du = mem(room, sizeof room);
    char* pchCuLim = ioc._cu._pchLimDat;
    EXPECT_EQ(DWORD(ERROR_CRC), ioctl(h, c_codeGet, &ioc, sizeof ioc));
    EXPECT_EQ(pchCuLim, ioc._cu._pchLimDat);
    EXPECT_EQ(room + 3, ioc._du._pchLimDat);
    EXPECT_EQ("abc", std::string(room, 3));
    EXPECT_TRUE(dbgHas("can't unmarsh control h=255 l=2"));

    // The same from a 32-bit caller: twelve 32-bit values below 4 GiB.
    auto* pu = static_cast<uint32_t*>(qvsim::allocLow(4096));
    char* pchLow = reinterpret_cast<char*>(pu + 64);
    auto low = [](const void* pv) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pv)); };
    memset(pu, 0, 48);
    pu[6] = low(pchLow + 136);  // control up: room 136
    pu[7] = low(pchLow + 136);
    pu[8] = low(pchLow);
    pu[9] = low(pchLow + 1024);  // data up: room 512
    pu[10] = low(pchLow + 1024);
    pu[11] = low(pchLow + 512);
    adapter().injectFrame(0, {'d', 'e'});
    adapter().injectFrame(0, {0x0B, 0x00, 0x00});  // a GpibCmd cut short
    EXPECT_EQ(DWORD(ERROR_CRC), ioctl(h, c_codeGet, pu, 48));
    EXPECT_EQ(low(pchLow + 136), pu[7]);
    EXPECT_EQ(low(pchLow + 514), pu[10]);
    EXPECT_EQ("de", std::string(pchLow + 512, 2));
    qvsim::freeLow(pu, 4096);
    CloseHandle(h);
}

TEST_F(Usb, AGetWhoseDataOverwritesItsBlock) {
    boot({usbAdapter()});
    HANDLE h = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The block lies at the start of the data room: the data that comes up
    // overwrites its descriptors, and the limits written back still belong
    // to the buffers that were filled.
    alignas(8) char room[512];
    KivControlBuf ucb;
    auto* pioc = reinterpret_cast<KivIoc*>(room);
    *pioc = KivIoc{};
    pioc->_cu = mem(&ucb, sizeof ucb);
    pioc->_du = mem(room, sizeof room);
    std::vector<uint8_t> data(sizeof(KivIoc), 0);
    data.push_back('x');
    adapter().injectFrame(0, data);
    adapter().injectFrame(0, {GpibResp::c_eType, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(0u, ioctl(h, c_codeGet, pioc, sizeof *pioc));
    EXPECT_EQ(room + data.size(), pioc->_du._pchLimDat);
    EXPECT_EQ(reinterpret_cast<char*>(&ucb) + sizeof(GpibResp), pioc->_cu._pchLimDat);
    EXPECT_EQ('x', room[sizeof(KivIoc)]);
    CloseHandle(h);
}

// Unplugged with a get waiting for an answer: the get ends, the removal
// completes, the files close, nothing stays allocated.
TEST_F(Usb, UnplugWithARequestPending) {
    boot({usbAdapter()});
    HANDLE h = openChannel(devicePath(0) + "\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    qvsim::Machine& m = qvsim::machine();
    m.schedule(m.nowNs() + 5 * qvhw::kMs, [] {
        adapter().unplug();
        // The PnP manager removes the device while the get still waits.
        qvsim::ktest::queuePassive([] { qvsim::ktest::surpriseRemove(0); });
    });
    KivControlBuf ucb;
    char room[512];
    KivIoc ioc{};
    ioc._cu = mem(&ucb, sizeof ucb);
    ioc._du = mem(room, sizeof room);
    uint64_t t0 = m.nowNs();
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), ioctl(h, c_codeGet, &ioc, sizeof ioc));
    EXPECT_GE(m.nowNs(), t0 + 5 * qvhw::kMs);
    EXPECT_TRUE(dbgHas("Error 0xc000009d trying to read upstream message data"));
    m.runUntil(m.nowNs() + qvhw::kMs);
    EXPECT_EQ(nullptr, qvsim::ktest::topDevice(0));
    EXPECT_TRUE(dbgHas("Error 0xc000009d trying to deconfigure device"));
    // Requests on the removed device end at once.
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), ioctl(h, c_codeGet, &ioc, sizeof ioc));
    CloseHandle(h);
    EXPECT_EQ(0u, adapter().pendingTransfers());
    EXPECT_EQ(0u, qvsim::ktest::poolStats().blocks);
    EXPECT_EQ(0u, qvsim::ktest::mdlOutstanding());
}

// The same requests through the adapter and through a bus card give the
// same answers, and the instrument sees the same bytes.
std::vector<Answer> session(qvhw::Instrument& dev) {
    std::vector<Answer> v;
    Factories fa;
    std::unique_ptr<QVdepKiv100::Factory> pf(fa.createFactory(("kernel:" + devicePath(0)).c_str()));
    EXPECT_NE(nullptr, pf);
    if (!pf)
        return v;
    KivCall* pc0 = nullptr;
    KivCall* pc1 = nullptr;
    EXPECT_TRUE(pf->createKiv(&pc0, &gcoProto(), 0).isGood());
    EXPECT_TRUE(pf->createKiv(&pc1, &gcoProto(), 1).isGood());
    std::unique_ptr<KivCall> c0(pc0), c1(pc1);
    if (!c0 || !c1)
        return v;
    v.push_back(xch(*c0, mkInit(true, 0)));
    v.push_back(xch(*c0, GpibIfc().ti(Time(0, 100000))));
    v.push_back(xch(*c0, GpibRen().fSet(true)));
    v.push_back(xch(*c0, mkCmd(1, true), talkTo(1)));
    v.push_back(xch(*c0, mkWr(2, true, true), "*IDN?"));
    v.push_back(xch(*c0, mkCmd(3, true), listenFrom(1)));
    v.push_back(xch(*c0, mkRd(512)));
    v.push_back(xch(*c0, GpibLnReq()));
    (void)dev;
    return v;
}

// Channel 1 has an output pipe of its own: an abort put on it reaches the
// adapter on channel 1's endpoint, and the controller, which then ends the
// next wait on channel 0 at once.
TEST_F(Usb, EachChannelSendsOnItsOwnOutputPipe) {
    boot({usbAdapter()});
    auto c0 = channel(0);
    auto c1 = channel(1);
    ASSERT_TRUE(c0 && c1);
    ASSERT_EQ(uint32_t(E_OK), xch(*c0, mkInit(true, 0)).eErr());
    adapter().clearOutFrames();

    ASSERT_TRUE(put(*c1, GpibAbo()));
    const Answer w = xch(*c0, mkWait(Time(10, 0), 0));
    ASSERT_TRUE(w.ok) << w.err;
    EXPECT_EQ(uint32_t(E_ABO), w.eErr());
    std::vector<uint8_t> eps;
    for (const EzUsbAdapter::Frame& f : adapter().outFrames())
        eps.push_back(f.ep);
    // Each put: the control, then the (empty) data.
    using namespace qvhw::ezusb;
    EXPECT_EQ((std::vector<uint8_t>{EP4_OUT, EP4_OUT, EP2_OUT, EP2_OUT}), eps);
}

TEST_F(Usb, AnswersAsABusCardDoes) {
    boot({cardOfType(0)});
    instrument(0).setLogging(true);
    std::vector<Answer> bus = session(instrument(0));
    std::string busBytes = instrument(0).dataReceived();
    boot({usbAdapter()});
    instrument(0).setLogging(true);
    std::vector<Answer> usb = session(instrument(0));
    std::string usbBytes = instrument(0).dataReceived();
    ASSERT_EQ(bus.size(), usb.size());
    for (size_t i = 0; i < bus.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(usb[i].ok) << usb[i].err;
        EXPECT_EQ(bus[i].eType(), usb[i].eType());
        EXPECT_EQ(bus[i].eErr(), usb[i].eErr());
        EXPECT_EQ(bus[i].data, usb[i].data);
        if (bus[i].eType() == GpibWrResp::c_eType) {
            EXPECT_EQ(pGpibWrResp(&bus[i].ucb)->cTrans(), pGpibWrResp(&usb[i].ucb)->cTrans());
        }
    }
    EXPECT_EQ(std::string(c_szIdn) + "\n", usb[6].data);
    EXPECT_EQ("*IDN?", usbBytes);
    EXPECT_EQ(busBytes, usbBytes);
}

// An answer whose data does not fit the caller's room fails that get, and
// the channel stays in step: the next exchanges get their own answers, on a
// bus card and on the adapter alike (cards 0 and 2 of the default machine).
TEST_F(Usb, AGetWithTooLittleDataRoomLeavesTheChannelInStep) {
    boot(qvsim::MachineDesc::builtinDefault().cards);
    const struct {
        int card;
        int pad;
    } cases[] = {{0, 1}, {2, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        Factories fa;
        std::unique_ptr<QVdepKiv100::Factory> pf(fa.createFactory(("kernel:" + devicePath(c.card)).c_str()));
        ASSERT_NE(nullptr, pf);
        KivCall* pc0 = nullptr;
        KivCall* pc1 = nullptr;
        ASSERT_TRUE(pf->createKiv(&pc0, &gcoProto(), 0).isGood());
        ASSERT_TRUE(pf->createKiv(&pc1, &gcoProto(), 1).isGood());
        std::unique_ptr<KivCall> c0(pc0), c1(pc1);
        ASSERT_TRUE(xch(*c0, mkInit(true, 0)).ok);
        ASSERT_TRUE(xch(*c0, GpibIfc().ti(Time(0, 100000))).ok);
        ASSERT_TRUE(xch(*c0, mkCmd(1, true), talkTo(c.pad)).ok);
        ASSERT_TRUE(xch(*c0, mkWr(2, true, true), "*IDN?").ok);
        ASSERT_TRUE(xch(*c0, mkCmd(3, true), listenFrom(c.pad)).ok);
        // The identification (28 bytes) comes up in one answer.
        Answer a = xch(*c0, mkRd(512), "", 4);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), a.err);
        for (int i = 0; i < 2; ++i) {
            a = xch(*c0, GpibLnReq());
            ASSERT_TRUE(a.ok) << i << " " << a.err;
            EXPECT_EQ(GpibLnResp::c_eType, a.eType()) << i;
            EXPECT_EQ(E_OK, a.eErr()) << i;
        }
        if (qvsim::machine().card(size_t(c.card)).usb != nullptr) {
            EXPECT_EQ(0u, adapter(size_t(c.card)).queuedFrames(0));
        }
    }
}

}  // namespace
}  // namespace drvtest
