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

  // Time of the earliest pending event, kNever when there is none.
  ns_t next_event_time() const { return next_t_; }

  // Marks a pending event as a timer tick: it only raises the periodic
  // timer interrupt, which a machine waiting in real time may let come due
  // unattended and catch up later (see Machine::idle_skip).
  void mark_tick(EventId id);
  // Time of the earliest pending event that is not a timer tick, kNever when there is none.
  ns_t next_event_time_besides_ticks() const;
  // Whether the earliest pending event is a timer tick.
  bool next_event_is_tick() const { return !heap_.empty() && slot_at(heap_.front().slot).tick; }
  bool has_events() const { return !heap_.empty(); }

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
  // The queue is a binary heap of small entries on (time, order of
  // scheduling), the next event at the front, so scheduling and taking an
  // event cost a few steps however many are pending (a sender may schedule
  // every byte of a long stream ahead). The callbacks are built in place in
  // reusable slots (a callable larger than a slot's storage is the one case
  // that allocates), so scheduling and running an event allocate nothing
  // once the slots exist. A slot's storage never moves while it holds a
  // callable. A cancelled event's slot is freed at once; its entry stays in
  // the queue until it comes to the front or the queue is swept, and the
  // slot's generation tells it from the slot's later use. The front entry is
  // always a pending event.
  static constexpr std::size_t kInline = 56;
  struct Entry {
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
    bool pending = false;
    bool tick = false;
  };

  template <class F>
  static void store(Slot& s, F&& fn) {
    using Fn = std::decay_t<F>;
    if constexpr (sizeof(Fn) <= kInline && alignof(Fn) <= alignof(std::max_align_t)) {
      ::new (static_cast<void*>(s.buf)) Fn(std::forward<F>(fn));
      s.call = [](Slot& x) { (*std::launder(reinterpret_cast<Fn*>(x.buf)))(); };
      s.drop = [](Slot& x) { std::launder(reinterpret_cast<Fn*>(x.buf))->~Fn(); };
    } else {
      Fn* p = new Fn(std::forward<F>(fn));
      ::new (static_cast<void*>(s.buf)) Fn*(p);
      s.call = [](Slot& x) { (**std::launder(reinterpret_cast<Fn**>(x.buf)))(); };
      s.drop = [](Slot& x) { delete *std::launder(reinterpret_cast<Fn**>(x.buf)); };
    }
  }

  // The heap's order: a runs after b.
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
  std::uint32_t take_slot();
  EventId enqueue(ns_t t, std::uint32_t slot);
  void pop_top();
  void drop_stale_top();
  void release(std::uint32_t slot);
  void run_events_until(ns_t t);
  // Keeps next_t_ (what every seam call compares with) equal to the top's time.
  void note_top() { next_t_ = heap_.empty() ? kNever : heap_.front().t; }

  ns_t now_ = 0;
  ns_t next_t_ = kNever;
  std::uint64_t order_ = 0;
  std::vector<Entry> heap_;
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  std::uint32_t slots_ = 0;
  std::vector<std::uint32_t> free_;
  std::size_t pending_ = 0;
};

}  // namespace mach
