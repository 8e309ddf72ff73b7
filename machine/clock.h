// Virtual clock and event queue of one emulated machine.
//
// Time is an integer count of nanoseconds since the machine was powered on.
// Devices schedule callbacks at absolute or relative times; advancing the
// clock runs every due callback in time order (ties in scheduling order),
// with now() equal to the event's own time while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace mach {

using ns_t = std::int64_t;

constexpr ns_t kNsPerUs = 1000;
constexpr ns_t kNsPerMs = 1000 * 1000;
constexpr ns_t kNsPerSec = 1000 * 1000 * 1000;
constexpr ns_t kNever = std::numeric_limits<ns_t>::max();

class Clock {
 public:
  using EventId = std::uint64_t;
  using Callback = std::function<void()>;

  ns_t now() const { return now_; }

  // Schedules fn at absolute time t (clamped to now). Returns an id for cancel().
  EventId schedule_at(ns_t t, Callback fn);
  EventId schedule_in(ns_t dt, Callback fn) { return schedule_at(now_ + dt, std::move(fn)); }
  // Cancelling an event that already ran or was cancelled is harmless.
  void cancel(EventId id);

  // Time of the earliest pending event, kNever when there is none.
  ns_t next_event_time() const { return queue_.empty() ? kNever : queue_.begin()->first.first; }
  bool has_events() const { return !queue_.empty(); }

  // Runs every event due at or before t in order, then sets now to t (never backwards).
  void run_until(ns_t t) {
    if (queue_.empty() || queue_.begin()->first.first > t) {
      if (t > now_) now_ = t;  // nothing due: the usual case of a seam call
      return;
    }
    run_events_until(t);
  }
  void advance(ns_t dt) { run_until(now_ + dt); }
  // Runs every event already due at the current time.
  void run_due() {
    if (next_event_time() <= now_) run_until(now_);
  }

 private:
  void run_events_until(ns_t t);
  using Key = std::pair<ns_t, EventId>;
  ns_t now_ = 0;
  EventId next_id_ = 1;
  std::map<Key, Callback> queue_;
  std::map<EventId, ns_t> when_;
};

}  // namespace mach
