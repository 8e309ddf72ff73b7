#include "machine/core/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mach {

Clock::~Clock() {
  for (std::uint32_t i = 0; i < slots_; ++i) {
    Slot& s = slot_at(i);
    if (s.drop) s.drop(s);
  }
}

std::uint32_t Clock::new_slot() {
  if ((slots_ >> kBlockBits) == blocks_.size()) blocks_.push_back(std::make_unique<Slot[]>(1u << kBlockBits));
  return slots_++;
}

Clock::EventId Clock::enqueue_slow(ns_t t, std::uint32_t slot) {
  Slot& s = slot_at(slot);
  s.pending = true;
  s.tick = false;
  if (++s.gen == 0) s.gen = 1;  // an id is never 0
  ++pending_;
  const Entry e{t, order_++, slot, s.gen};
  // Everything after the place in near_ runs before e.
  auto at = near_.end();
  const auto deepest = near_.size() > kNearSteps ? near_.end() - kNearSteps : near_.begin();
  while (at != deepest && Later{}(e, *(at - 1))) --at;
  if (at != near_.begin() && Later{}(e, *(at - 1))) {
    far_.emplace_back(e.t, e.order, e.slot, e.gen);
    std::push_heap(far_.begin(), far_.end(), Later{});
  } else {
    near_.emplace(at, e.t, e.order, e.slot, e.gen);
  }
  if (t < next_t_) set_next(t);
  return (static_cast<EventId>(s.gen) << 32) | slot;
}

// Destroys the slot's callable and makes the slot free for reuse.
void Clock::release(std::uint32_t slot) {
  Slot& s = slot_at(slot);
  void (*drop)(Slot&) = s.drop;
  s.call = nullptr;
  s.drop = nullptr;
  s.next_free = free_head_;
  free_head_ = slot;
  if (drop) drop(s);
}

void Clock::again_outside_event() {
  std::fprintf(stderr, "Clock::again_in called outside any event\n");
  std::abort();
}

void Clock::cancel(EventId id) {
  const std::uint32_t slot = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
  const std::uint32_t gen = static_cast<std::uint32_t>(id >> 32);
  if (slot >= slots_ || !slot_at(slot).pending || slot_at(slot).gen != gen) return;
  slot_at(slot).pending = false;
  --pending_;
  // A slot whose callable runs now (scheduled again from it) is freed when it returns.
  if (!running_ || slot != static_cast<std::uint32_t>(running_ & 0xFFFFFFFFu)) release(slot);
  drop_stale_top();
  // Cancelled entries buried in the queue (a time-out pushed back at every
  // byte) are swept out early rather than left to make it deep.
  const std::size_t entries = near_.size() + far_.size();
  if (entries > 4 && entries > 2 * pending_) {
    drop_stale(near_, false);
    drop_stale(far_, true);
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
  for (const std::vector<Entry>* part : {&near_, &far_})
    for (const Entry& e : *part)
      if (!stale(e) && !slot_at(e.slot).tick && e.t < best) best = e.t;
  return best;
}

void Clock::pop_far() {
  std::pop_heap(far_.begin(), far_.end(), Later{});
  far_.pop_back();
}

void Clock::drop_stale(std::vector<Entry>& part, bool heap) {
  part.erase(std::remove_if(part.begin(), part.end(), [this](const Entry& e) { return stale(e); }), part.end());
  if (heap) std::make_heap(part.begin(), part.end(), Later{});
}

void Clock::run_events_until(ns_t t) {
  // next_t_ is the top's time, and the top is always a pending event.
  while (next_t_ <= t) {
    const Entry e = take_top();
    Slot& s = slot_at(e.slot);
    s.pending = false;
    --pending_;
    drop_stale_top();
    if (e.t > now_) now_ = e.t;
    // The callable runs where it lives; its slot is taken until it returns
    // (or throws), so the events it schedules go to other slots, and it is
    // freed then unless the callable scheduled itself again (again_in).
    struct Release {
      Clock& c;
      std::uint32_t slot;
      EventId outer;
      ~Release() {
        c.running_ = outer;
        if (!c.slot_at(slot).pending) c.release(slot);
      }
    } release_after{*this, e.slot, running_};
    running_ = (static_cast<EventId>(e.gen) << 32) | e.slot;
    s.call(s);
  }
  if (t > now_) now_ = t;
}

}  // namespace mach
