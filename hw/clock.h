// Virtual time and the event scheduler of the simulated machine.
//
// One Clock per simulated machine. Time is a count of nanoseconds that only
// moves when the owner runs events; events run in (time, sequence) order, so
// two events due at the same moment run in the order they were scheduled and
// every run of a test is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvhw {

using Nanos = uint64_t;

constexpr Nanos kNs = 1;
constexpr Nanos kUs = 1000;
constexpr Nanos kMs = 1000 * kUs;
constexpr Nanos kSec = 1000 * kMs;

// The time `d` after `t`; a sum past the clock's range is the last time it
// holds, which never comes, instead of wrapping round to the past.
constexpr Nanos later(Nanos t, Nanos d) { return d > ~Nanos(0) - t ? ~Nanos(0) : t + d; }

class Clock {
public:
  using Action = std::function<void()>;
  // Handle of a scheduled event; 0 is never a valid handle.
  using EventId = uint64_t;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Current virtual time.
  Nanos now() const { return _now; }

  // Schedules fn at absolute time `at` (a time in the past means "now").
  EventId schedule(Nanos at, Action fn);
  // The same for a plain function and its context: cheaper, for events that
  // run once per simulated bus byte.
  EventId schedule(Nanos at, void (*fn)(void*), void* ctx);
  // Schedules fn `delay` nanoseconds from now.
  EventId scheduleIn(Nanos delay, Action fn) { return schedule(later(_now, delay), std::move(fn)); }
  // Removes a scheduled event; false when it already ran or was cancelled.
  bool cancel(EventId id);
  // The event is still waiting to run.
  bool isPending(EventId id) const;

  // Number of events waiting.
  std::size_t pendingCount() const { return _live; }
  bool idle() const { return _live == 0; }
  // Time of the earliest waiting event; false when there is none.
  bool nextEventTime(Nanos& t) const;

  // Advances the clock to the earliest event and runs it; false when none.
  bool runNext();
  // Runs every event due at or before `t` in order, then sets the clock to
  // `t` (never backwards). Returns the number of events run.
  std::size_t runUntil(Nanos t);
  std::size_t runFor(Nanos d) { return runUntil(later(_now, d)); }
  // Runs the events already due (time <= now).
  std::size_t runDue() { return runUntil(_now); }
  // Runs events while busy() is true, events remain and the next one is due
  // at or before `limit`. Returns true when busy() became false.
  bool runWhile(const std::function<bool()>& busy, Nanos limit);

  // Total number of events run since construction.
  uint64_t eventsRun() const { return _cRun; }

  // Sequence numbers shared by the access logs of every model on this clock,
  // so that logs of different models can be merged in order.
  uint64_t nextSeq() { return ++_seqLog; }

private:
  struct Entry {
    Nanos at;
    uint64_t seq;
    uint32_t slot;
  };
  struct Slot {
    Action fn;
    void (*raw)(void*) = nullptr;
    void* ctx = nullptr;
    uint32_t gen = 0;
    uint32_t nextFree = 0;
    bool live = false;
  };
  static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.at != b.at ? a.at > b.at : a.seq > b.seq; }
  };
  void dropCancelledTop() const;
  void popTop() const;
  bool hasRoom() const;
  void makeRoom();
  void runAction(uint32_t slot);
  EventId scheduleGrown(Nanos at, void (*fn)(void*), void* ctx);
  void freeSlot(uint32_t slot);
  uint32_t takeSlot();
  EventId push(Nanos at, uint32_t slot);

  Nanos _now = 0;
  uint64_t _seq = 0;
  uint64_t _seqLog = 0;
  uint64_t _cRun = 0;
  std::size_t _live = 0;
  mutable std::vector<Entry> _heap;  // storage of the heap: its first _nHeap entries
  mutable std::size_t _nHeap = 0;
  mutable std::size_t _heapRoom = 0;  // _heap.size()
  mutable std::vector<Slot> _slots;
  mutable uint32_t _freeHead = kNoSlot;
};

}  // namespace qvhw
