// Test host of the controller protocol: one card with its controller driver
// and two kernel channels, on the simulated chip, bus and instruments. A card
// in interrupt mode is built through the module descriptor in memory the
// host provides, as the kernel driver builds it; a card in polling mode from
// the framework classes.
//
// The card host (tests/support/cardhost.h) routes the card's ports to the
// chip, delivers interrupt(666) while the chip's interrupt line is up (in
// polling mode it polls after every event), ticks the card every 100 ms and
// runs the virtual clock. Answers are read either at once inside sigGet
// (drain mode, re-entrant like a host that completes a waiting get) or left
// queued until the test collects them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "chip7210.h"
#include "clock.h"
#include "bus.h"
#include "cardhost.h"
#include "instrument.h"

#include "gca.h"
#include "gco.h"

namespace gcotest {

using namespace QVdepGpib100;
using QVdepKiv100::KivChanKern;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivEnvC;
using QVdepKiv100::KivEnvRed;
using QVdepKiv100::KivMsgBuf;
using QVdepKiv100::KivTimespec;
using qvhw::Nanos;

using qvtest::kSysTick;
using qvtest::kTimerPeriod;

// The card's port base in the simulated I/O space.
constexpr uint32_t kPortBase = 0x2C0;

// One answer as the host read it.
struct Reply {
    int iChan;
    Nanos at;
    KivControlBuf ctl;
    std::string data;

    uint32_t eType() const { return ctl._eType; }
    const GpibResp* resp() const { return pGpibResp(&ctl); }
    uint32_t eErr() const { return resp() ? resp()->eErr() : 0xFFFFFFFFu; }
    uint32_t iErr() const { return resp() ? resp()->iErr() : 0xFFFFFFFFu; }
    uint32_t fStat() const { return resp() ? resp()->fStat() : 0; }
    const GpibRdResp* rd() const { return pGpibRdResp(&ctl); }
    const GpibWrResp* wr() const { return pGpibWrResp(&ctl); }
    const GpibInfoResp* info() const { return pGpibInfoResp(&ctl); }
    const GpibLnResp* ln() const { return pGpibLnResp(&ctl); }
};

class Harness : public qvtest::CardHost {
public:
    explicit Harness(int eArch = GCA_QC21, bool fIntr = true);
    ~Harness() override;

    qvhw::Bus bus{clock};
    qvhw::Chip7210 chip;

    qvhw::Instrument& addInstrument(int pad, int sad = -1);

    // Fault injection below the card: when set, every register read of the
    // card passes through it (register, value read) and returns what the
    // card then sees, e.g. an address status stuck at one value.
    std::function<int(int iReg, int v)> readFilter;

    GifCard& card() { return *_pCard; }
    GifControl& gco() { return *_pGco; }
    KivChanKern& chan(int i) { return *_mpChan[i]; }

    // Drain mode (default): answers are read inside sigGet. Off: they stay
    // queued on the channel until collect().
    void setDrain(bool f) { _fDrain = f; }
    // Reads every queued answer of channel i now.
    void collect(int i = 0);

    // Puts one request down (iCtx 0), then serves the card.
    void put(const KivControl& c, std::string_view data = {}, int iChan = 0);

    // Runs the machine until pred() holds or `limit` of virtual time passed.
    bool runUntil(const std::function<bool()>& pred, Nanos limit = 60 * qvhw::kSec) {
        return CardHost::runUntil(pred, limit);
    }
    // Waits for the next answer (drain mode); false after `limit`.
    bool waitReply(Nanos limit = 60 * qvhw::kSec);
    // Puts a request and waits for its answer; returns it (or an empty
    // reply with type 0 if none came).
    Reply request(const KivControl& c, std::string_view data = {}, Nanos limit = 60 * qvhw::kSec);

    // Answers read so far, oldest first.
    std::deque<Reply> replies;
    Reply pop();
    int cSigPut() const { return _cSigPut; }

    // Opens the interface (GpibInit) and checks the answer.
    Reply init(bool fSc = true, int pad = 0, int sad = -1);
    // Opens the interface as system controller and pulses IFC, so that the
    // card is controller in charge.
    void becomeCic();
    // Sends command bytes as one transaction and checks the answer.
    void command(const std::string& bytes, uint32_t iTrans);

protected:
    void onSigGet(int iCtx, void* ph) override;
    void onSigPut(int iCtx, void* ph) override;
    int filterRead(qvhw::PortDevice& device, uint32_t offset, int value) override;

private:
    bool _fDrain = true;
    int _cSigPut = 0;
    std::vector<std::unique_ptr<qvhw::Instrument>> _instruments;

    void buildByModule(int eArch);
    void buildByHand(int eArch);

    GifCard* _pCard = nullptr;
    GifControl* _pGco = nullptr;
    KivChanKern* _mpChan[2] = {nullptr, nullptr};
    int _mpiChan[2] = {0, 1};

    // A card built through the module lives in these blocks.
    struct BlockFree {
        void operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }
    };
    std::vector<std::unique_ptr<void, BlockFree>> _blocks;

    // A card run by polling is built from the framework classes: the module
    // builds cards in interrupt mode only.
    std::unique_ptr<KivEnvRed> _env;
    std::unique_ptr<GifCard> _card;
    std::unique_ptr<GifControl> _gco;
    std::unique_ptr<KivChanKern> _chan[2];
    std::vector<std::unique_ptr<KivMsgBuf>> _bufs;
};

// Request builders.
GpibInit mkInit(bool fSc, int pad, int sad = -1);
GpibCmd mkCmd(uint32_t iTrans, bool fLast, Time tmo = Time(1, 0));
GpibCwr mkWr(uint32_t iTrans, bool fLast, bool fEnd, Time tmo = Time(1, 0));
GpibCrd mkRd(uint32_t cMax, Time tmo = Time(1, 0), uint32_t cEos = 0, bool fDelEnd = true,
             const char* eos = "");
GpibWait mkWait(Time ti, uint32_t fWait, uint32_t fClear = 0);

// The chip's register writes as "W5=02 W1=00 ...".
std::string writes(const qvhw::Chip7210& chip);

// Command bytes addressing the card (primary 0) to talk and the instrument
// at pad to listen, or the reverse.
std::string talkTo(int pad);
std::string listenFrom(int pad);

}  // namespace gcotest
