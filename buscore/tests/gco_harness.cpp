// Test host of the controller protocol (see gco_harness.h).
#include "gco_harness.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "gkiv_c.h"
#include "kivflat.h"

namespace gcotest {

using QVdepKiv100::KivCard;

// Ports are mapped before the card is built because the card may touch its registers as it is
// built. With fIntr the card comes from the module's exported functions; otherwise it is built by
// hand with polling.
Harness::Harness(int eArch, bool fIntr) : chip(bus, eArch) {
    mapPorts(kPortBase, chip);
    if (fIntr) {
        buildByModule(eArch);
    } else {
        buildByHand(eArch);
    }
    hostCard(
        _pCard, [this] { return chip.irq(); }, fIntr ? Irq::Line : Irq::Polled);
    // onSigGet reads the handle back as an int and collects from that channel, so each handle must
    // give its channel's index.
    for (int k = 0; k < 2; ++k)
        KivChanKern_setHandle(_mpChan[k], &_mpiChan[k]);
    EXPECT_EQ(KivDriver_init(_pGco), 0);
    // Clearing the log after init leaves the tests only the accesses their own requests cause.
    chip.clearAccessLog();
}

// The module reports its memory needs in up to 64 blocks. Each block is allocated 16-aligned and
// kept in _blocks so the destructor frees it.
void Harness::buildByModule(int eArch) {
    kvGpib._pFct();
    QVdepKiv100::KivMemInfo mpmi[64];
    int cmi = kvGpib._pFgetMem_KivCard(&kvGpib, mpmi, 64);
    ASSERT_GT(cmi, 0);
    for (int i = 0; i < cmi; ++i) {
        mpmi[i]._p = ::operator new(mpmi[i]._s, std::align_val_t(16));
        _blocks.emplace_back(mpmi[i]._p);
    }
    void* pv = kvGpib._pFnew_KivCard(&kvGpib, envC(), mpmi, cmi, reinterpret_cast<void*>(intptr_t(eArch)),
                                     static_cast<int32_t>(kPortBase));
    _pCard = static_cast<GifCard*>(static_cast<KivCard*>(pv));
    // The first driver of the card is the controller driver; its first two
    // channels are the controller channels.
    QVdepKiv100::KivIter it;
    KivCard_startIterDrivers(_pCard, &it);
    QVdepKiv100::KivDriver* pud = KivCard_iterateDrivers(_pCard, &it);
    ASSERT_STREQ(KivDriver_szName(pud), "gco");
    _pGco = static_cast<GifControl*>(pud);
    KivDriver_startIterChannels(pud, &it);
    for (KivChanKern*& pc : _mpChan)
        pc = static_cast<KivChanKern*>(KivDriver_iterateChannels(pud, &it));
}

// The card is built with fIntr 0, so it polls. Each of the two channels gets 8 buffers: b 0 to 3
// go to the down pool and 4 to 7 to the up pool.
void Harness::buildByHand(int eArch) {
    _env = std::make_unique<KivEnvRed>(envC());
    _card = std::make_unique<GifCard>(static_cast<intptr_t>(kPortBase), eArch, 0, _env.get());
    _gco = std::make_unique<GifControl>(_card.get());
    _card->initDriver(_gco.get());
    for (int k = 0; k < 2; ++k) {
        _chan[k] = std::make_unique<KivChanKern>(_env.get());
        _gco->init(_chan[k].get());
        _chan[k]->initPlex(_gco.get(), k, 1);
        for (int b = 0; b < 8; ++b) {
            _bufs.push_back(std::make_unique<KivMsgBuf>());
            if (b < 4) {
                _chan[k]->initPoolDown(_bufs.back().get());
            } else {
                _chan[k]->initPoolUp(_bufs.back().get());
            }
        }
    }
    _pCard = _card.get();
    _pGco = _gco.get();
    for (int k = 0; k < 2; ++k)
        _mpChan[k] = _chan[k].get();
}

Harness::~Harness() {
    // The driver is finished first, while its channels, buffers and card still exist. The smart
    // pointers that follow are empty for a module-built card.
    KivDriver_fini(_pGco);
    // A module card is never destroyed: its blocks are freed as they are.
    _blocks.clear();
    _bufs.clear();
    for (auto& c : _chan)
        c.reset();
    _gco.reset();
    _card.reset();
    _env.reset();
}

qvhw::Instrument& Harness::addInstrument(int pad, int sad) {
    _instruments.push_back(std::make_unique<qvhw::Instrument>(bus, pad, sad));
    return *_instruments.back();
}

// Replies are collected on the signal only while _fDrain is set; otherwise they stay in the
// channel until collected.
void Harness::onSigGet(int, void* ph) {
    if (_fDrain)
        collect(*static_cast<int*>(ph));
}

void Harness::onSigPut(int, void*) { ++_cSigPut; }

// Without a readFilter the value read passes unchanged; with one, a test can change what the card
// reads at a given offset.
int Harness::filterRead(qvhw::PortDevice&, uint32_t offset, int value) {
    return readFilter ? readFilter(static_cast<int>(offset), value) : value;
}

// Each reply is copied, with its channel and the clock time, before its buffer is released.
void Harness::collect(int i) {
    KivChanKern* pc = _mpChan[i];
    while (KivChanKern_canget(pc)) {
        KivMsgBuf* pmu = KivChanKern_getUpBuf(pc);
        Reply r;
        r.iChan = i;
        r.at = clock.now();
        std::memcpy(static_cast<void*>(&r.ctl), KivMsgUpBuf_pControl(pmu), KivMsgUpBuf_sizeControl(pmu));
        r.data.assign(KivMsgUpBuf_pData(pmu), KivMsgUpBuf_sizeData(pmu));
        replies.push_back(r);
        // Releasing may at once let the driver go on (backenable).
        KivChanKern_releaseUpBuf(pc, 0, pmu);
    }
}

// The control is copied for c.size() bytes. The data limit is set even for empty data, and
// service() then runs the host, so an answer may already be in replies on return.
void Harness::put(const KivControl& c, std::string_view data, int iChan) {
    KivChanKern* pc = _mpChan[iChan];
    ASSERT_GT(KivChanKern_canput(pc), 0) << "no free down buffer";
    KivMsgBuf* pmd = KivChanKern_allocDownBuf(pc);
    std::memcpy(KivMsgDownBuf_pControl(pmd), &c, c.size());
    ASSERT_LE(data.size(), KivMsgDownBuf_sizeDataMax(pmd));
    if (!data.empty())
        std::memcpy(KivMsgDownBuf_pData(pmd), data.data(), data.size());
    KivMsgDownBuf_setDataLim(pmd, data.size());
    KivChanKern_putDownBuf(pc, 0, pmd);
    service();
}

// The result is true once at least one reply beyond those already held arrives before limit.
bool Harness::waitReply(Nanos limit) {
    size_t n = replies.size();
    return runUntil([&] { return replies.size() > n; }, limit);
}

Reply Harness::pop() {
    if (replies.empty()) {
        ADD_FAILURE() << "no reply";
        return Reply{};
    }
    Reply r = replies.front();
    replies.pop_front();
    return r;
}

Reply Harness::request(const KivControl& c, std::string_view data, Nanos limit) {
    size_t n = replies.size();
    put(c, data);
    // put may already have produced the answer, so the wait happens only when none came. On
    // timeout the reply has type 0, so the caller's type checks fail.
    if (replies.size() == n && !waitReply(limit)) {
        ADD_FAILURE() << "no answer to type " << c.eType();
        Reply r{};
        r.ctl._eType = 0;
        return r;
    }
    return pop();
}

Reply Harness::init(bool fSc, int pad, int sad) {
    Reply r = request(mkInit(fSc, pad, sad));
    EXPECT_EQ(r.eType(), 17u);
    EXPECT_EQ(r.eErr(), E_OK);
    return r;
}

void Harness::becomeCic() {
    init(true, 0);
    Reply r = request(GpibIfc().ti(Time(0, 100000)));
    EXPECT_EQ(r.eType(), 14u);
    EXPECT_EQ(r.eErr(), E_OK);
    EXPECT_TRUE(r.fStat() & F_CIC);
}

void Harness::command(const std::string& bytes, uint32_t iTrans) {
    Reply r = request(mkCmd(iTrans, true), bytes);
    EXPECT_EQ(r.eType(), 16u);
    EXPECT_EQ(r.eErr(), E_OK) << r.iErr();
    EXPECT_EQ(r.wr() ? r.wr()->cTrans() : 0u, bytes.size());
}

GpibInit mkInit(bool fSc, int pad, int sad) {
    GpibInit m;
    m.ifConfig().fSc(fSc).iPa(static_cast<uint32_t>(pad));
    // A secondary address is set only when sad is 0 or more.
    if (sad >= 0)
        m.ifConfig().fSa(true).iSa(static_cast<uint32_t>(sad));
    return m;
}

GpibCmd mkCmd(uint32_t iTrans, bool fLast, Time tmo) {
    GpibCmd m;
    m.iTrans(iTrans).fLast(fLast).tiTmo(tmo);
    return m;
}

GpibCwr mkWr(uint32_t iTrans, bool fLast, bool fEnd, Time tmo) {
    GpibCwr m;
    m.iTrans(iTrans).fLast(fLast).tiTmo(tmo);
    m.termOut().fEnd(fEnd);
    return m;
}

GpibCrd mkRd(uint32_t cMax, Time tmo, uint32_t cEos, bool fDelEnd, const char* eos) {
    GpibCrd m;
    m.cMax(cMax).tiTmo(tmo);
    m.termIn().cEos(cEos).fDelEnd(fDelEnd);
    // Up to three EOS characters are copied, stopping at the first NUL. cEos is set on its own and
    // may count more characters than are given.
    for (int i = 0; i < 3 && eos[i]; ++i)
        m.termIn().chEos(i, static_cast<unsigned char>(eos[i]));
    return m;
}

GpibWait mkWait(Time ti, uint32_t fWait, uint32_t fClear) {
    GpibWait m;
    m.ti(ti).fWait(fWait).fClear(fClear);
    return m;
}

// Only register writes are listed, for example "W5=02 W1=00 W2=00".
std::string writes(const qvhw::Chip7210& chip) {
    std::string s;
    char mpch[16];
    for (const qvhw::RegAccess& a : chip.accessLog()) {
        if (!a.write)
            continue;
        std::snprintf(mpch, sizeof mpch, "%sW%u=%02X", s.empty() ? "" : " ", a.reg, a.value);
        s += mpch;
    }
    return s;
}

std::string talkTo(int pad) {
    // UNL, MTA 0, LAD pad
    return std::string{'\x3F', '\x40', static_cast<char>(0x20 + pad)};
}

std::string listenFrom(int pad) {
    // UNL, MLA 0, TAD pad
    return std::string{'\x3F', '\x20', static_cast<char>(0x40 + pad)};
}

}  // namespace gcotest
