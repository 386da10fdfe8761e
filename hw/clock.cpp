#include "clock.h"

#include <algorithm>

namespace qvhw {

uint32_t Clock::takeSlot() {
  if (_freeHead != kNoSlot) {
    uint32_t slot = _freeHead;
    _freeHead = _slots[slot].nextFree;
    return slot;
  }
  _slots.emplace_back();
  return static_cast<uint32_t>(_slots.size() - 1);
}

Clock::EventId Clock::push(Nanos at, uint32_t slot) {
  Slot& s = _slots[slot];
  s.live = true;
  ++s.gen;
  Entry e{std::max(at, _now), ++_seq, slot};
  // Sift up by hand: the heap is small and this runs once per bus byte.
  std::size_t i = _heap.size();
  _heap.push_back(e);
  Later later;
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!later(_heap[parent], e)) break;
    _heap[i] = _heap[parent];
    i = parent;
  }
  _heap[i] = e;
  ++_live;
  return (static_cast<uint64_t>(s.gen) << 32) | (slot + 1u);
}

Clock::EventId Clock::schedule(Nanos at, Action fn) {
  uint32_t slot = takeSlot();
  _slots[slot].fn = std::move(fn);
  _slots[slot].raw = nullptr;
  return push(at, slot);
}

Clock::EventId Clock::schedule(Nanos at, void (*fn)(void*), void* ctx) {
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

// Cancelled events stay in the heap until they reach its top.
void Clock::dropCancelledTop() const {
  while (!_heap.empty() && !_slots[_heap.front().slot].live) {
    uint32_t slot = _heap.front().slot;
    std::pop_heap(_heap.begin(), _heap.end(), Later());
    _heap.pop_back();
    _slots[slot].nextFree = _freeHead;
    _freeHead = slot;
  }
}

bool Clock::nextEventTime(Nanos& t) const {
  dropCancelledTop();
  if (_heap.empty()) return false;
  t = _heap.front().at;
  return true;
}

bool Clock::runNext() {
  if (_heap.empty() || !_slots[_heap.front().slot].live) dropCancelledTop();
  if (_heap.empty()) return false;
  Entry e = _heap.front();
  std::pop_heap(_heap.begin(), _heap.end(), Later());
  _heap.pop_back();
  Slot& s = _slots[e.slot];
  s.live = false;
  --_live;
  _now = e.at;
  ++_cRun;
  if (s.raw) {
    void (*raw)(void*) = s.raw;
    void* ctx = s.ctx;
    freeSlot(e.slot);
    raw(ctx);
  } else {
    Action fn = std::move(s.fn);
    s.fn = nullptr;
    freeSlot(e.slot);
    fn();
  }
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
