// Test host of bus-core cards without the kernel driver: what the driver
// does for a card, on the simulated hardware and one virtual clock.
//
//   - port windows: the cards' port I/O (READ_PORT_UCHAR, WRITE_PORT_UCHAR,
//     defined here) reaches the register models mapped into the host's port
//     space; an unclaimed port reads 0xFF, as on a PC;
//   - interrupt delivery: interrupt(666) to a card while its interrupt line
//     is up, or, for a polled card, until it claims nothing; a line that
//     never drops ends as a storm (a test failure);
//   - the tick: timer(333, now) to every card every 100 ms;
//   - the virtual clock: hardware events and ticks in time order, with the
//     cards served after each; the time reported to the cards has the
//     granularity of the system tick, as the kernel's has.
//
// The environment callbacks of the cards (next tick, signals) come from the
// host; the signals reach onSigGet and onSigPut of the adapter that derives
// from it. One host is current at a time (the last constructed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "portdev.h"

#include "kivflat.h"

namespace qvtest {

using QVdepKiv100::KivCard;
using QVdepKiv100::KivEnvC;
using QVdepKiv100::KivTimespec;
using QVdepKiv100::Time;
using qvhw::Nanos;

// Context numbers of the host's entries into a card.
constexpr int kCtxInterrupt = 666;
constexpr int kCtxTimer = 333;
// Length of one system clock tick (the kernel's time increment).
constexpr Nanos kSysTick = 15625 * qvhw::kUs;
// Period of the driver timer.
constexpr Nanos kTimerPeriod = 100 * qvhw::kMs;

class CardHost {
public:
    // How a card's interrupt is served.
    enum class Irq {
        Line,        // while the line is up; an entry that claims nothing is repeated
        LineStrict,  // while the line is up; an entry that claims nothing fails the test
        Polled,      // no line: entered until it claims nothing
    };

    CardHost();
    virtual ~CardHost();
    CardHost(const CardHost&) = delete;
    CardHost& operator=(const CardHost&) = delete;

    qvhw::Clock clock;

    // The environment of cards built on this host.
    KivEnvC* envC() { return &_envC; }

    // Maps a register window into the port space.
    void mapPorts(uint32_t base, qvhw::PortDevice& device);
    // Hosts a card: its interrupt line (null for a polled card) and how it
    // is served. Returns the card's index.
    int hostCard(KivCard* card, const std::function<bool()>& line, Irq irq, std::string name = "card");

    // Serves every card: interrupts while its line is up.
    void service();
    // Runs one hardware event or timer tick, then serves the cards.
    bool step();
    // Runs the machine until pred() holds or `limit` of virtual time passed.
    bool runUntil(const std::function<bool()>& pred, Nanos limit);
    void runFor(Nanos d);

    // Current time as the host reports it to the cards.
    Time tiNow() const;
    int cInterrupts() const { return _cIntr; }
    int cTicks() const { return _cTicks; }

    static CardHost* current() { return s_pCur; }
    // Port I/O of the current host's port space.
    uint8_t portRead(uintptr_t address);
    void portWrite(uintptr_t address, uint8_t value);

protected:
    // A card signalled an up message (sigGet) or a free down buffer (sigPut)
    // on the channel whose handle is ph.
    virtual void onSigGet(int iCtx, void* ph);
    virtual void onSigPut(int iCtx, void* ph);
    // What a card reads from a register: the device's value, or what a
    // fault injected below the card makes of it.
    virtual int filterRead(qvhw::PortDevice& device, uint32_t offset, int value);

private:
    struct Hosted {
        KivCard* card;
        std::function<bool()> line;
        Irq irq;
        std::string name;
        bool fInService;
    };
    static void cbTiNextTick(KivTimespec* pts);
    static void cbSigGet(int iCtx, void* ph);
    static void cbSigPut(int iCtx, void* ph);
    void serve(Hosted& h);
    void tick();

    static CardHost* s_pCur;
    KivEnvC _envC;
    qvhw::PortSpace _ports;
    std::vector<Hosted> _cards;
    Nanos _nextTick = kTimerPeriod;
    int _cIntr = 0;
    int _cTicks = 0;
};

}  // namespace qvtest
