// Test host of bus-core cards (see cardhost.h).
#include "cardhost.h"

#include <utility>

#include <gtest/gtest.h>

#include "plat_kernel.h"

namespace qvtest {

CardHost* CardHost::s_pCur = nullptr;

// Makes this host current and points the cards' environment callbacks at static trampolines, which
// reach the host through s_pCur, so the callbacks of every card go to the last constructed host.
CardHost::CardHost() {
    s_pCur = this;
    _envC._pFtiNextTick = &CardHost::cbTiNextTick;
    _envC._pFsigGet = &CardHost::cbSigGet;
    _envC._pFsigPut = &CardHost::cbSigPut;
}

// An older host is not made current again: after this, no host is current until another is
// constructed.
CardHost::~CardHost() {
    if (s_pCur == this)
        s_pCur = nullptr;
}

void CardHost::mapPorts(uint32_t base, qvhw::PortDevice& device) {
    _ports.map(base, device.windowSize(), &device);
}

int CardHost::hostCard(KivCard* card, const std::function<bool()>& line, Irq irq, std::string name) {
    _cards.push_back(Hosted{card, line, irq, std::move(name), false});
    return static_cast<int>(_cards.size()) - 1;
}

uint8_t CardHost::portRead(uintptr_t address) {
    uint32_t off = 0;
    // off receives the address's offset within the mapped window; an unmapped address reads 0xFF,
    // as on a PC.
    qvhw::PortDevice* pd = _ports.find(address, &off);
    if (!pd)
        return 0xFF;
    return static_cast<uint8_t>(filterRead(*pd, off, pd->read(off)));
}

void CardHost::portWrite(uintptr_t address, uint8_t value) {
    uint32_t off = 0;
    qvhw::PortDevice* pd = _ports.find(address, &off);
    if (pd)
        pd->write(off, value);
}

void CardHost::onSigGet(int, void*) {}
void CardHost::onSigPut(int, void*) {}
int CardHost::filterRead(qvhw::PortDevice&, uint32_t, int value) { return value; }

Time CardHost::tiNow() const {
    // Truncates to whole system ticks: at 40 ms, 40 / 15.625 gives 2 ticks, so the cards see 31.25
    // ms.
    Nanos t = clock.now() / kSysTick * kSysTick;
    return Time(static_cast<unsigned>(t / qvhw::kSec), static_cast<unsigned>(t % qvhw::kSec));
}

void CardHost::cbTiNextTick(KivTimespec* pts) {
    // The start of the next system tick, as the kernel driver reports it.
    Nanos t = (s_pCur->clock.now() / kSysTick + 1) * kSysTick;
    pts->tv_sec = static_cast<uint32_t>(t / qvhw::kSec);
    pts->tv_nsec = static_cast<uint32_t>(t % qvhw::kSec);
}

void CardHost::cbSigGet(int iCtx, void* ph) { s_pCur->onSigGet(iCtx, ph); }

void CardHost::cbSigPut(int iCtx, void* ph) { s_pCur->onSigPut(iCtx, ph); }

void CardHost::serve(Hosted& h) {
    // Guards against a card's interrupt entry reaching serve for the same card again while the
    // loop below runs.
    if (h.fInService)
        return;
    h.fInService = true;
    for (int n = 0;; ++n) {
        // Line cards stop once their line drops; a polled card has no line and stops only when an
        // entry returns 0.
        if (h.irq != Irq::Polled && !h.line())
            break;
        // Caps the loop at about 10000 entries so that a line that never drops fails the test
        // instead of hanging it.
        if (n > 10000) {
            ADD_FAILURE() << "interrupt storm on " << h.name;
            break;
        }
        ++_cIntr;
        int r = KivCard_interrupt(h.card, kCtxInterrupt);
        // A level-triggered line that stays up is delivered again (a chip
        // may show a status bit only at a later read).
        if (r == 0 && h.irq == Irq::Polled)
            break;
        if (r == 0 && h.irq == Irq::LineStrict) {
            ADD_FAILURE() << "interrupt line up with no enabled event on " << h.name;
            break;
        }
    }
    h.fInService = false;
}

void CardHost::service() {
    for (Hosted& h : _cards)
        serve(h);
}

void CardHost::tick() {
    ++_cTicks;
    // The first tick runs at 100 ms, where tiNow reports 6 whole ticks, 93.75 ms.
    _nextTick += kTimerPeriod;
    Time t = tiNow();
    KivTimespec ts{t.tv_sec, t.tv_nsec};
    for (Hosted& h : _cards)
        KivCard_timer(h.card, kCtxTimer, &ts);
}

bool CardHost::step() {
    Nanos tEv = 0;
    // A hardware event strictly before the next tick runs alone; otherwise the clock runs up to
    // the tick, and the tick follows.
    if (clock.nextEventTime(tEv) && tEv < _nextTick) {
        clock.runNext();
    } else {
        clock.runUntil(_nextTick);
        tick();
    }
    service();
    return true;
}

bool CardHost::runUntil(const std::function<bool()>& pred, Nanos limit) {
    Nanos end = clock.now() + limit;
    // Serves the cards first, so pending lines are handled before pred is first tested.
    service();
    while (!pred()) {
        Nanos tEv = 0;
        bool fEv = clock.nextEventTime(tEv);
        Nanos tNext = (fEv && tEv < _nextTick) ? tEv : _nextTick;
        if (tNext > end)
            break;
        step();
    }
    // On a miss the clock still advances to `end`, so the whole limit always passes.
    if (!pred()) {
        clock.runUntil(end);
        return false;
    }
    return true;
}

void CardHost::runFor(Nanos d) {
    runUntil([] { return false; }, d);
}

}  // namespace qvtest

// Port I/O of the cards, routed to the current host's port space.
extern "C" UCHAR NTAPI READ_PORT_UCHAR(PUCHAR Port) {
    qvtest::CardHost* ph = qvtest::CardHost::current();
    // With no current host, reads give 0xFF and writes are dropped.
    return ph ? ph->portRead(reinterpret_cast<uintptr_t>(Port)) : 0xFF;
}

extern "C" VOID NTAPI WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
    qvtest::CardHost* ph = qvtest::CardHost::current();
    if (ph)
        ph->portWrite(reinterpret_cast<uintptr_t>(Port), Value);
}
