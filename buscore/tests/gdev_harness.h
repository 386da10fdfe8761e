// Test host of whole cards built through the module descriptor: each card
// is created by getMemGifCard and newGifCard in blocks this host allocates,
// with its three drivers and six channels, on its own simulated chip; all
// chips share one simulated bus, on which an external controller and
// instruments may sit as well.
//
// The card host (tests/support/cardhost.h) routes each card's ports to its
// chip, delivers interrupt(666) to every card whose interrupt line is up,
// ticks every card every 100 ms and runs the virtual clock; answers are read
// either at once inside sigGet (drain mode, per channel) or left queued
// until collected.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus.h"
#include "cardhost.h"
#include "chip7210.h"
#include "clock.h"
#include "extctl.h"

#include "gco_harness.h"
#include "gkiv_c.h"

namespace gdevtest {

using namespace QVdepGpib100;
using gcotest::Reply;
using QVdepKiv100::KivCard;
using QVdepKiv100::KivChanKern;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivDriver;
using QVdepKiv100::KivMemInfo;
using qvhw::Nanos;

enum DriverE { D_GCO = 0, D_GDI = 1, D_GTI = 2 };

class Rig;

// One card of the host: its chip, its blocks and what the module built.
class Host {
public:
    Host(Rig& rig, int idx, int eArch);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    qvhw::Chip7210 chip;
    uint32_t portBase;
    std::vector<KivMemInfo> mem;  // as getMemGifCard filled it, with the blocks
    KivCard* card = nullptr;

    GifCard& gifCard() { return *static_cast<GifCard*>(card); }
    KivDriver* driver(int d) { return _mppud[d]; }
    GifControl& gco() { return *static_cast<GifControl*>(_mppud[D_GCO]); }
    GifDevice& gdi() { return *static_cast<GifDevice*>(_mppud[D_GDI]); }
    GifTest& gti() { return *static_cast<GifTest*>(_mppud[D_GTI]); }
    KivChanKern* chan(int d, int c) { return _mppc[d][c]; }

    // Opens driver d (KivDriver_init) and checks the result.
    void open(int d);
    void close(int d);

    // Drain mode per channel (default on).
    void setDrain(int d, int c, bool f) { _mpfDrain[d][c] = f; }
    void collect(int d, int c = 0);
    // Answers read so far per channel, oldest first.
    std::deque<Reply>& replies(int d, int c = 0) { return _mprep[d][c]; }
    Reply pop(int d, int c = 0);

    // Puts one message down (iCtx 0), then serves the machine.
    void put(int d, const KivControl& ctl, std::string_view data = {}, int c = 0);
    // Puts a message and runs until an answer arrives on that channel.
    Reply request(int d, const KivControl& ctl, std::string_view data = {}, int c = 0);

    void onSigGet(int d, int c);
    // Whether ph is the handle of one of this card's channels.
    bool ownsHandle(const void* ph) const;

private:
    Rig& _rig;
    KivDriver* _mppud[3] = {};
    KivChanKern* _mppc[3][2] = {};
    int _mpid[3][2] = {};
    bool _mpfDrain[3][2] = {{true, true}, {true, true}, {true, true}};
    std::deque<Reply> _mprep[3][2];
};

class Rig : public qvtest::CardHost {
public:
    Rig();
    ~Rig() override;

    qvhw::Bus bus{clock};

    Host& addCard(int eArch = GCA_QC21);
    Host& host(int i) { return *_hosts[static_cast<size_t>(i)]; }
    qvhw::ExternalController& addExtController(int address = 0);
    qvhw::Instrument& addInstrument(int pad, int sad = -1);

    bool runUntil(const std::function<bool()>& pred, Nanos limit = 5 * qvhw::kSec) {
        return CardHost::runUntil(pred, limit);
    }

    static Rig* current() { return static_cast<Rig*>(CardHost::current()); }

protected:
    void onSigGet(int iCtx, void* ph) override;

private:
    std::vector<std::unique_ptr<Host>> _hosts;
    std::vector<std::unique_ptr<qvhw::Instrument>> _instruments;
    std::unique_ptr<qvhw::ExternalController> _ext;
};

// Request builders of the device and test protocols.
GpibInit mkInit(bool fSc, int pad, int sad = -1);
GpibDeviceOutput mkOutput(bool fEnd);
GpibDeviceStatusReport mkReport(uint32_t stb, uint32_t sre, uint32_t force = 0);
GpibPeek mkPeek(uint32_t r);
GpibPoke mkPoke(uint32_t r, uint32_t v);

}  // namespace gdevtest
