// Virtual clock and event queue of one emulated machine.
//
// Time is an integer count of nanoseconds since the machine was powered on.
// Devices schedule callbacks at absolute or relative times; advancing the
// clock runs every due callback in time order (ties in scheduling order),
// with now() equal to the event's own time while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace mach {

using ns_t = std::int64_t;

constexpr ns_t kNsPerUs = 1000;
constexpr ns_t kNsPerMs = 1000 * 1000;
constexpr ns_t kNsPerSec = 1000 * 1000 * 1000;
constexpr ns_t kNever = std::numeric_limits<ns_t>::max();

class Clock {
 public:
  using EventId = std::uint64_t;

  Clock() = default;
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  ns_t now() const { return now_; }

  // Schedules fn (any callable without arguments) at absolute time t
  // (clamped to now). Returns an id for cancel().
  template <class F>
  EventId schedule_at(ns_t t, F&& fn) {
    const std::uint32_t slot = take_slot();
    store(slot_at(slot), std::forward<F>(fn));
    return enqueue(t, slot);
  }
  template <class F>
  EventId schedule_in(ns_t dt, F&& fn) {
    return schedule_at(now_ + dt, std::forward<F>(fn));
  }
  // Cancelling an event that already ran or was cancelled is harmless.
  void cancel(EventId id);
  // The event whose callable runs now, 0 outside any.
  EventId running() const { return running_; }
  // From the callable of the event that runs now: the same callable again
  // at now + dt, kept where it is rather than built anew (a device's
  // periodic work, such as the next byte of a stream). Returns its new id.
  EventId again_in(ns_t dt) {
    if (!running_) again_outside_event();
    return enqueue(now_ + dt, static_cast<std::uint32_t>(running_ & 0xFFFFFFFFu));
  }

  // Time of the earliest pending event, kNever when there is none.
  ns_t next_event_time() const { return next_t_; }
  // Before this time the clock may simply move on (pass_to): the earliest
  // pending event's time, or the bound its owner set if that is earlier
  // (the machine's time limit, or 0 while it follows real time).
  ns_t horizon() const { return horizon_; }
  void set_bound(ns_t bound) {
    bound_ = bound;
    set_next(next_t_);
  }

  // Marks a pending event as a timer tick: it only raises the periodic
  // timer interrupt, which a machine waiting in real time may let come due
  // unattended and catch up later (see Machine::idle_skip).
  void mark_tick(EventId id);
  // Time of the earliest pending event that is not a timer tick, kNever when there is none.
  ns_t next_event_time_besides_ticks() const;
  // Whether the earliest pending event is a timer tick.
  bool next_event_is_tick() const {
    const Entry* e = top();
    return e && slot_at(e->slot).tick;
  }
  bool has_events() const { return !near_.empty() || !far_.empty(); }

  // Runs every event due at or before t in order, then sets now to t (never backwards).
  void run_until(ns_t t) {
    if (next_t_ > t) {
      if (t > now_) now_ = t;  // nothing due: the usual case of a seam call
      return;
    }
    run_events_until(t);
  }
  void advance(ns_t dt) { run_until(now_ + dt); }
  // Moves now forward to t, which lies before the next event.
  void pass_to(ns_t t) { now_ = t; }
  // Runs every event already due at the current time.
  void run_due() {
    if (next_event_time() <= now_) run_until(now_);
  }

 private:
  // The queue has two parts, each ordered on (time, order of scheduling).
  // Most events are due soon, after only a few of those pending: they go in
  // near_, a short vector kept sorted with the next event last, so taking it
  // is a pop from the back and a new one goes in a step or two from the
  // back. An event that would go deeper than kNearSteps (a sender scheduling
  // every byte of a long stream ahead) goes in far_, a binary heap with its
  // next event at the front, so that no insertion ever moves a long queue.
  // The next event is the earlier of the two tops. The callbacks are built
  // in place in reusable slots (a callable larger than a slot's storage is
  // the one case that allocates), so scheduling and running an event
  // allocate nothing once the slots exist. A slot's storage never moves
  // while it holds a callable. A cancelled event's slot is freed at once;
  // its entry stays in the queue until it comes to the top or the queue is
  // swept, and the slot's generation tells it from the slot's later use.
  // The queue's top entry is always a pending event.
  static constexpr std::size_t kNearSteps = 16;
  static constexpr std::size_t kInline = 56;
  struct Entry {
    // Built in place from its fields: an entry copied whole right after its
    // fields were written one by one would be read with wider loads than
    // they were stored with, which waits for the stores to reach the cache.
    Entry(ns_t t_, std::uint64_t order_, std::uint32_t slot_, std::uint32_t gen_)
        : t(t_), order(order_), slot(slot_), gen(gen_) {}
    ns_t t;
    std::uint64_t order;
    std::uint32_t slot;
    std::uint32_t gen;
  };
  struct Slot {
    alignas(std::max_align_t) unsigned char buf[kInline];
    void (*call)(Slot&) = nullptr;
    void (*drop)(Slot&) = nullptr;  // destroys the callable
    std::uint32_t gen = 0;
    std::uint32_t next_free = 0;  // the next free slot after this one, while it is free
    bool pending = false;
    bool tick = false;
  };

  template <class F>
  static void store(Slot& s, F&& fn) {
    using Fn = std::decay_t<F>;
    if constexpr (sizeof(Fn) <= kInline && alignof(Fn) <= alignof(std::max_align_t)) {
      ::new (static_cast<void*>(s.buf)) Fn(std::forward<F>(fn));
      s.call = [](Slot& x) { (*std::launder(reinterpret_cast<Fn*>(x.buf)))(); };
      if constexpr (std::is_trivially_destructible_v<Fn>) {
        s.drop = nullptr;  // nothing to destroy: the common event that captures a few values
      } else {
        s.drop = [](Slot& x) { std::launder(reinterpret_cast<Fn*>(x.buf))->~Fn(); };
      }
    } else {
      Fn* p = new Fn(std::forward<F>(fn));
      ::new (static_cast<void*>(s.buf)) Fn*(p);
      s.call = [](Slot& x) { (**std::launder(reinterpret_cast<Fn**>(x.buf)))(); };
      s.drop = [](Slot& x) { delete *std::launder(reinterpret_cast<Fn**>(x.buf)); };
    }
  }

  // The queue's order: a runs after b (a comes before b in near_).
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.t > b.t || (a.t == b.t && a.order > b.order); }
  };
  bool stale(const Entry& e) const {
    const Slot& s = slot_at(e.slot);
    return !s.pending || s.gen != e.gen;
  }
  // Slots live in blocks that never move as more are added.
  static constexpr std::uint32_t kBlockBits = 6;
  Slot& slot_at(std::uint32_t i) { return blocks_[i >> kBlockBits][i & ((1u << kBlockBits) - 1)]; }
  const Slot& slot_at(std::uint32_t i) const { return blocks_[i >> kBlockBits][i & ((1u << kBlockBits) - 1)]; }
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};
  // A free slot: the one freed last, or a new one.
  std::uint32_t take_slot() {
    if (free_head_ == kNoSlot) return new_slot();
    const std::uint32_t slot = free_head_;
    free_head_ = slot_at(slot).next_free;
    return slot;
  }
  std::uint32_t new_slot();
  // Queues the event in slot at t. An event due before every other one in
  // near_ (the next byte of a stream, as a rule) goes on its end at once.
  EventId enqueue(ns_t t, std::uint32_t slot) {
    if (t < now_) t = now_;
    if (near_.empty() || t >= near_.back().t || near_.size() == near_.capacity()) return enqueue_slow(t, slot);
    Slot& s = slot_at(slot);
    s.pending = true;
    s.tick = false;
    if (++s.gen == 0) s.gen = 1;  // an id is never 0
    ++pending_;
    near_.emplace_back(t, order_++, slot, s.gen);
    if (t < next_t_) set_next(t);
    return (static_cast<EventId>(s.gen) << 32) | slot;
  }
  EventId enqueue_slow(ns_t t, std::uint32_t slot);
  [[noreturn]] static void again_outside_event();
  // Takes the top entry off the queue (which must not be empty); note_top
  // brings next_t_ up to date after.
  Entry take_top() {
    const Entry* t = top();
    const Entry e = *t;
    if (!near_.empty() && t == &near_.back()) {
      near_.pop_back();
    } else {
      pop_far();
    }
    return e;
  }
  void pop_far();
  // Drops cancelled entries from the top, then notes the top's time.
  void drop_stale_top() {
    const Entry* e = top();
    for (; e && stale(*e); e = top()) take_top();
    set_next(e ? e->t : kNever);
  }
  void release(std::uint32_t slot);
  void run_events_until(ns_t t);
  // Keeps next_t_ (what every seam call compares with) equal to the top's time.
  void note_top() {
    const Entry* e = top();
    set_next(e ? e->t : kNever);
  }
  void set_next(ns_t t) {
    next_t_ = t;
    horizon_ = t < bound_ ? t : bound_;
  }
  // The earliest entry of the queue, nullptr when it is empty.
  const Entry* top() const {
    if (far_.empty()) return near_.empty() ? nullptr : &near_.back();
    if (near_.empty() || Later{}(near_.back(), far_.front())) return &far_.front();
    return &near_.back();
  }
  void drop_stale(std::vector<Entry>& part, bool heap);

  ns_t now_ = 0;
  EventId running_ = 0;
  ns_t next_t_ = kNever;
  ns_t bound_ = kNever;
  ns_t horizon_ = kNever;  // the earlier of next_t_ and bound_
  std::uint64_t order_ = 0;
  std::vector<Entry> near_;
  std::vector<Entry> far_;
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  std::uint32_t slots_ = 0;
  std::uint32_t free_head_ = kNoSlot;  // the free slots, chained through next_free
  std::size_t pending_ = 0;
};

}  // namespace mach
