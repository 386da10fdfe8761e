// Test host of whole cards built through the module (see gdev_harness.h).
#include "gdev_harness.h"

#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "kivflat.h"

namespace gdevtest {

namespace {

// Each card's port window starts at 0x2C0 plus 0x40 per index, so card 0 sits at 0x2C0, card 1 at
// 0x300 and card 2 at 0x340.
constexpr uint32_t kPortFirst = 0x2C0;
constexpr uint32_t kPortStride = 0x40;

}  // namespace

// ------------------------------------------------------------------ Host

Host::Host(Rig& rig, int idx, int eArch)
    : chip(rig.bus, eArch, "card" + std::to_string(idx)),
      portBase(kPortFirst + kPortStride * static_cast<uint32_t>(idx)),
      _rig(rig) {
    // The static initializer runs ctKvGpib only once per process, before the first card uses
    // kvGpib; later hosts skip it.
    static bool fCt = (ctKvGpib(), true);
    (void)fCt;
    rig.mapPorts(portBase, chip);
    mem.resize(64);
    // The module fills up to 64 block descriptors and returns how many it used; mem is then cut to
    // that count so the later loops see only filled entries.
    int cmi = kvGpib._pFgetMem_KivCard(&kvGpib, mem.data(), 64);
    EXPECT_EQ(cmi, 59);
    mem.resize(static_cast<size_t>(cmi));
    // The host allocates each block at the size the module asked for and keeps ownership, freeing
    // the blocks in the destructor.
    for (KivMemInfo& mi : mem)
        mi._p = ::operator new(mi._s);
    // eArch travels as the opaque argument pointer, encoded as an integer, not as an address.
    void* pArg = reinterpret_cast<void*>(static_cast<uintptr_t>(eArch));
    card = static_cast<KivCard*>(
        kvGpib._pFnew_KivCard(&kvGpib, rig.envC(), mem.data(), cmi, pArg, static_cast<int32_t>(portBase)));
    // The card host learns this card's interrupt from chip.irq, so interrupt delivery follows the
    // simulated chip's line.
    rig.hostCard(
        card, [this] { return chip.irq(); }, qvtest::CardHost::Irq::LineStrict, chip.nodeName());

    // Walk the drivers and their channels as a host does, giving each
    // channel its handle.
    QVdepKiv100::KivIter itd;
    // Each card has three drivers of two channels each; channel c of driver d gets the handle
    // &_mpid[d][c], which holds d*2+c so Rig::onSigGet can turn it back into d and c.
    KivCard_startIterDrivers(card, &itd);
    for (int d = 0; d < 3; ++d) {
        _mppud[d] = KivCard_iterateDrivers(card, &itd);
        QVdepKiv100::KivIter itc;
        KivDriver_startIterChannels(_mppud[d], &itc);
        for (int c = 0; c < 2; ++c) {
            _mppc[d][c] = static_cast<KivChanKern*>(KivDriver_iterateChannels(_mppud[d], &itc));
            _mpid[d][c] = d * 2 + c;
            KivChanKern_setHandle(_mppc[d][c], &_mpid[d][c]);
        }
    }
    // Clears the log so tests see only register accesses made after the card was built.
    chip.clearAccessLog();
}

Host::~Host() {
    // The module never destroys a card: the host frees its blocks.
    for (KivMemInfo& mi : mem)
        ::operator delete(mi._p);
}

void Host::open(int d) { EXPECT_EQ(KivDriver_init(_mppud[d]), 0); }

void Host::close(int d) { KivDriver_fini(_mppud[d]); }

bool Host::ownsHandle(const void* ph) const {
    // The six handles are one contiguous int array, so a pointer between its first and last
    // element belongs to this host.
    return ph >= static_cast<const void*>(&_mpid[0][0]) && ph <= static_cast<const void*>(&_mpid[2][1]);
}

void Host::onSigGet(int d, int c) {
    // Outside drain mode, answers stay queued in the channel until collect is called.
    if (_mpfDrain[d][c])
        collect(d, c);
}

void Host::collect(int d, int c) {
    KivChanKern* pc = _mppc[d][c];
    // Each up buffer is copied into a Reply stamped with the virtual time and then released, so
    // the channel's up pool refills.
    while (KivChanKern_canget(pc)) {
        QVdepKiv100::KivMsgBuf* pmu = KivChanKern_getUpBuf(pc);
        Reply r;
        r.iChan = c;
        r.at = _rig.clock.now();
        std::memcpy(static_cast<void*>(&r.ctl), KivMsgUpBuf_pControl(pmu), KivMsgUpBuf_sizeControl(pmu));
        r.data.assign(KivMsgUpBuf_pData(pmu), KivMsgUpBuf_sizeData(pmu));
        _mprep[d][c].push_back(r);
        KivChanKern_releaseUpBuf(pc, 0, pmu);
    }
}

Reply Host::pop(int d, int c) {
    // An empty queue records a test failure and returns a reply of type 0, so the caller can go
    // on.
    if (_mprep[d][c].empty()) {
        ADD_FAILURE() << "no reply";
        Reply r{};
        r.ctl._eType = 0;
        return r;
    }
    Reply r = _mprep[d][c].front();
    _mprep[d][c].pop_front();
    return r;
}

void Host::put(int d, const KivControl& ctl, std::string_view data, int c) {
    KivChanKern* pc = _mppc[d][c];
    ASSERT_GT(KivChanKern_canput(pc), 0) << "no free down buffer";
    QVdepKiv100::KivMsgBuf* pmd = KivChanKern_allocDownBuf(pc);
    std::memcpy(KivMsgDownBuf_pControl(pmd), &ctl, ctl.size());
    ASSERT_LE(data.size(), KivMsgDownBuf_sizeDataMax(pmd));
    if (!data.empty())
        std::memcpy(KivMsgDownBuf_pData(pmd), data.data(), data.size());
    KivMsgDownBuf_setDataLim(pmd, data.size());
    KivChanKern_putDownBuf(pc, 0, pmd);
    // The machine is served at once, so the effects of the message can be checked right after put
    // returns.
    _rig.service();
}

Reply Host::request(int d, const KivControl& ctl, std::string_view data, int c) {
    // The queue size is taken before the put, so an answer drained during put itself still counts
    // as arrived.
    size_t n = _mprep[d][c].size();
    put(d, ctl, data, c);
    if (!_rig.runUntil([&] { return _mprep[d][c].size() > n; })) {
        ADD_FAILURE() << "no answer to type " << ctl.eType();
        Reply r{};
        r.ctl._eType = 0;
        return r;
    }
    return pop(d, c);
}

// ------------------------------------------------------------------- Rig

Rig::Rig() = default;

Rig::~Rig() {
    // Hosts go first, then the external controller, then the instruments, all before the bus
    // member is destroyed.
    _hosts.clear();
    _ext.reset();
    _instruments.clear();
}

Host& Rig::addCard(int eArch) {
    // The new card's index is the current count, so the first card gets index 0 and port 0x2C0.
    _hosts.push_back(std::make_unique<Host>(*this, static_cast<int>(_hosts.size()), eArch));
    return *_hosts.back();
}

qvhw::ExternalController& Rig::addExtController(int address) {
    // Only one external controller is kept, and a second call replaces it; its pump steps the rig
    // while it waits.
    _ext = std::make_unique<qvhw::ExternalController>(bus, address);
    _ext->setPump([this] { return step(); });
    return *_ext;
}

qvhw::Instrument& Rig::addInstrument(int pad, int sad) {
    _instruments.push_back(std::make_unique<qvhw::Instrument>(bus, pad, sad));
    return *_instruments.back();
}

void Rig::onSigGet(int, void* ph) {
    // The handle holds d*2+c, so handle 5 maps to driver 2, channel 1.
    int id = *static_cast<int*>(ph);
    // Find the host whose handle this is.
    for (auto& h : _hosts) {
        if (h->ownsHandle(ph)) {
            h->onSigGet(id / 2, id % 2);
            return;
        }
    }
    ADD_FAILURE() << "sigGet with an unknown handle";
}

// -------------------------------------------------------------- builders

GpibInit mkInit(bool fSc, int pad, int sad) {
    GpibInit m;
    m.ifConfig().fSc(fSc).iPa(static_cast<uint32_t>(pad));
    // The secondary address is set only when sad is 0 or more, so the default of -1 leaves it off.
    if (sad >= 0)
        m.ifConfig().fSa(true).iSa(static_cast<uint32_t>(sad));
    return m;
}

GpibDeviceOutput mkOutput(bool fEnd) {
    GpibDeviceOutput m;
    m.fEND(fEnd);
    return m;
}

GpibDeviceStatusReport mkReport(uint32_t stb, uint32_t sre, uint32_t force) {
    GpibDeviceStatusReport m;
    m.fStb(stb).fSre(sre).fForce(force);
    return m;
}

GpibPeek mkPeek(uint32_t r) {
    GpibPeek m;
    m.iPort(r);
    return m;
}

GpibPoke mkPoke(uint32_t r, uint32_t v) {
    GpibPoke m;
    m.iPort(r).iVal(v);
    return m;
}

}  // namespace gdevtest
