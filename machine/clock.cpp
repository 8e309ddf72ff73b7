#include "machine/clock.h"

#include <algorithm>

namespace mach {

Clock::~Clock() {
  for (std::uint32_t i = 0; i < slots_; ++i) {
    Slot& s = slot_at(i);
    if (s.drop) s.drop(s);
  }
}

std::uint32_t Clock::take_slot() {
  if (free_.empty()) {
    if ((slots_ >> kBlockBits) == blocks_.size()) blocks_.push_back(std::make_unique<Slot[]>(1u << kBlockBits));
    return slots_++;
  }
  std::uint32_t slot = free_.back();
  free_.pop_back();
  return slot;
}

Clock::EventId Clock::enqueue(ns_t t, std::uint32_t slot) {
  if (t < now_) t = now_;
  Slot& s = slot_at(slot);
  s.pending = true;
  s.tick = false;
  if (++s.gen == 0) s.gen = 1;  // an id is never 0
  ++pending_;
  const Entry e{t, order_++, slot, s.gen};
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  note_top();
  return (static_cast<EventId>(s.gen) << 32) | slot;
}

// Destroys the slot's callable and makes the slot free for reuse.
void Clock::release(std::uint32_t slot) {
  Slot& s = slot_at(slot);
  void (*drop)(Slot&) = s.drop;
  s.call = nullptr;
  s.drop = nullptr;
  free_.push_back(slot);
  if (drop) drop(s);
}

void Clock::cancel(EventId id) {
  const std::uint32_t slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
  const std::uint32_t gen = static_cast<std::uint32_t>(id >> 32);
  if (slot >= slots_ || !slot_at(slot).pending || slot_at(slot).gen != gen) return;
  slot_at(slot).pending = false;
  --pending_;
  release(slot);
  drop_stale_top();
  // Cancelled entries buried in the queue (a time-out pushed back at every
  // byte) are swept out early rather than left to make it deep.
  if (heap_.size() > 4 && heap_.size() > 2 * pending_) {
    heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [this](const Entry& e) { return stale(e); }), heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    note_top();
  }
}

void Clock::mark_tick(EventId id) {
  const std::uint32_t slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
  const std::uint32_t gen = static_cast<std::uint32_t>(id >> 32);
  if (slot < slots_ && slot_at(slot).pending && slot_at(slot).gen == gen) slot_at(slot).tick = true;
}

ns_t Clock::next_event_time_besides_ticks() const {
  // The queue holds a handful of entries; a look through all of them is cheap
  // next to the wait it decides.
  ns_t best = kNever;
  for (const Entry& e : heap_)
    if (!stale(e) && !slot_at(e.slot).tick && e.t < best) best = e.t;
  return best;
}

void Clock::pop_top() {
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  heap_.pop_back();
  note_top();
}

void Clock::drop_stale_top() {
  while (!heap_.empty() && stale(heap_.front())) pop_top();
}

void Clock::run_events_until(ns_t t) {
  while (!heap_.empty() && heap_.front().t <= t) {
    const Entry e = heap_.front();
    pop_top();
    Slot& s = slot_at(e.slot);
    s.pending = false;
    --pending_;
    drop_stale_top();
    if (e.t > now_) now_ = e.t;
    // The callable runs where it lives; its slot is taken until it returns
    // (or throws), so the events it schedules go to other slots.
    struct Release {
      Clock& c;
      std::uint32_t slot;
      ~Release() { c.release(slot); }
    } release_after{*this, e.slot};
    s.call(s);
  }
  if (t > now_) now_ = t;
}

}  // namespace mach
