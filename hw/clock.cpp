#include "clock.h"

#include <algorithm>

namespace qvhw {

// The event store runs once per simulated bus byte: the heap keeps its own
// size (the vector is only its storage, grown out of line), and both heap
// moves are written out by hand for a heap of a few entries.

// A free slot and room in the heap for one more event.
void Clock::makeRoom() {
  if (_freeHead == kNoSlot) {
    _slots.emplace_back();
    freeSlot(static_cast<uint32_t>(_slots.size() - 1));
  }
  if (_nHeap == _heap.size()) _heap.resize(2 * _heap.size() + 8);
  _heapRoom = _heap.size();
}

// Callers make room first (hasRoom, makeRoom).
inline uint32_t Clock::takeSlot() {
  uint32_t slot = _freeHead;
  _freeHead = _slots[slot].nextFree;
  return slot;
}

inline Clock::EventId Clock::push(Nanos at, uint32_t slot) {
  Slot& s = _slots[slot];
  s.live = true;
  uint32_t gen = ++s.gen;
  Entry e{std::max(at, _now), ++_seq, slot};
  std::size_t i = _nHeap++;
  Entry* h = _heap.data();
  Later later;
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!later(h[parent], e)) break;
    h[i] = h[parent];
    i = parent;
  }
  h[i] = e;
  ++_live;
  return (static_cast<uint64_t>(gen) << 32) | (slot + 1u);
}

inline bool Clock::hasRoom() const { return _freeHead != kNoSlot && _nHeap != _heapRoom; }

Clock::EventId Clock::schedule(Nanos at, Action fn) {
  if (!hasRoom()) makeRoom();
  uint32_t slot = takeSlot();
  _slots[slot].fn = std::move(fn);
  _slots[slot].raw = nullptr;
  return push(at, slot);
}

// Growth leaves the usual schedule without calls, so without a frame.
[[gnu::noinline]] Clock::EventId Clock::scheduleGrown(Nanos at, void (*fn)(void*), void* ctx) {
  makeRoom();
  return schedule(at, fn, ctx);
}

Clock::EventId Clock::schedule(Nanos at, void (*fn)(void*), void* ctx) {
  if (!hasRoom()) [[unlikely]]
    return scheduleGrown(at, fn, ctx);
  uint32_t slot = takeSlot();
  _slots[slot].raw = fn;
  _slots[slot].ctx = ctx;
  return push(at, slot);
}

bool Clock::isPending(EventId id) const {
  uint32_t slot = static_cast<uint32_t>(id & 0xFFFFFFFFu);
  if (slot == 0 || slot > _slots.size()) return false;
  const Slot& s = _slots[slot - 1];
  return s.live && s.gen == static_cast<uint32_t>(id >> 32);
}

bool Clock::cancel(EventId id) {
  if (!isPending(id)) return false;
  Slot& s = _slots[(id & 0xFFFFFFFFu) - 1];
  s.live = false;
  s.fn = nullptr;
  s.raw = nullptr;
  --_live;
  return true;
}

void Clock::freeSlot(uint32_t slot) {
  _slots[slot].nextFree = _freeHead;
  _freeHead = slot;
}

// Removes the earliest entry: the last one sinks from the root into the
// hole.
inline void Clock::popTop() const {
  Entry* h = _heap.data();
  std::size_t n = --_nHeap;
  Entry last = h[n];
  std::size_t i = 0;
  Later later;
  for (;;) {
    std::size_t c = 2 * i + 1;
    if (c >= n) break;
    if (c + 1 < n && later(h[c], h[c + 1])) ++c;
    if (!later(last, h[c])) break;
    h[i] = h[c];
    i = c;
  }
  h[i] = last;
}

// Cancelled events stay in the heap until they reach its top.
void Clock::dropCancelledTop() const {
  while (_nHeap && !_slots[_heap.front().slot].live) {
    uint32_t slot = _heap.front().slot;
    popTop();
    _slots[slot].nextFree = _freeHead;
    _freeHead = slot;
  }
}

bool Clock::nextEventTime(Nanos& t) const {
  dropCancelledTop();
  if (!_nHeap) return false;
  t = _heap.front().at;
  return true;
}

// An event with a function object (out of line: runNext() stays small).
[[gnu::noinline]] void Clock::runAction(uint32_t slot) {
  Slot& s = _slots[slot];
  Action fn = std::move(s.fn);
  s.fn = nullptr;
  freeSlot(slot);
  fn();
}

bool Clock::runNext() {
  if (!_nHeap || !_slots[_heap.front().slot].live) [[unlikely]] {
    dropCancelledTop();
    if (!_nHeap) return false;
  }
  Entry e = _heap.front();
  popTop();
  Slot& s = _slots[e.slot];
  s.live = false;
  --_live;
  _now = e.at;
  ++_cRun;
  if (!s.raw) [[unlikely]] {
    runAction(e.slot);
    return true;
  }
  void (*raw)(void*) = s.raw;
  void* ctx = s.ctx;
  freeSlot(e.slot);
  raw(ctx);
  return true;
}

std::size_t Clock::runUntil(Nanos t) {
  std::size_t n = 0;
  Nanos at;
  while (nextEventTime(at) && at <= t) {
    runNext();
    ++n;
  }
  if (t > _now) _now = t;
  return n;
}

bool Clock::runWhile(const std::function<bool()>& busy, Nanos limit) {
  Nanos at;
  while (busy()) {
    if (!nextEventTime(at) || at > limit) return false;
    runNext();
  }
  return true;
}

}  // namespace qvhw
