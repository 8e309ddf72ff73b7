#include "machine/clock.h"

#include <algorithm>

namespace mach {

Clock::EventId Clock::schedule_at(ns_t t, Callback fn) {
  if (t < now_) t = now_;
  std::uint32_t slot;
  if (free_.empty()) {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  Slot& s = slots_[slot];
  s.fn = std::move(fn);
  s.pending = true;
  if (++s.gen == 0) s.gen = 1;  // an id is never 0
  ++pending_;
  heap_.push_back(Entry{t, order_++, slot, s.gen});
  std::push_heap(heap_.begin(), heap_.end(), later);
  return (static_cast<EventId>(s.gen) << 32) | slot;
}

void Clock::free_slot(std::uint32_t slot) {
  slots_[slot].pending = false;
  slots_[slot].fn = nullptr;
  free_.push_back(slot);
  --pending_;
}

void Clock::cancel(EventId id) {
  const std::uint32_t slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
  const std::uint32_t gen = static_cast<std::uint32_t>(id >> 32);
  if (slot >= slots_.size() || !slots_[slot].pending || slots_[slot].gen != gen) return;
  free_slot(slot);
  drop_stale_top();
  // Many cancelled entries buried in the heap (a time-out pushed back at
  // every byte) are swept out rather than left to make it deep.
  if (heap_.size() > 64 && heap_.size() > 4 * pending_) {
    heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [this](const Entry& e) { return stale(e); }), heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), later);
  }
}

void Clock::pop_top() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
}

void Clock::drop_stale_top() {
  while (!heap_.empty() && stale(heap_.front())) pop_top();
}

void Clock::run_events_until(ns_t t) {
  while (!heap_.empty() && heap_.front().t <= t) {
    const Entry e = heap_.front();
    pop_top();
    Callback fn = std::move(slots_[e.slot].fn);
    free_slot(e.slot);
    drop_stale_top();
    if (e.t > now_) now_ = e.t;
    fn();
  }
  if (t > now_) now_ = t;
}

}  // namespace mach
