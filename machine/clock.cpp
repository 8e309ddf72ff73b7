#include "machine/clock.h"

namespace mach {

Clock::EventId Clock::schedule_at(ns_t t, Callback fn) {
  if (t < now_) t = now_;
  EventId id = next_id_++;
  queue_.emplace(Key{t, id}, std::move(fn));
  when_.emplace(id, t);
  return id;
}

void Clock::cancel(EventId id) {
  auto it = when_.find(id);
  if (it == when_.end()) return;
  queue_.erase(Key{it->second, id});
  when_.erase(it);
}

void Clock::run_events_until(ns_t t) {
  while (!queue_.empty() && queue_.begin()->first.first <= t) {
    auto it = queue_.begin();
    Key key = it->first;
    Callback fn = std::move(it->second);
    queue_.erase(it);
    when_.erase(key.second);
    if (key.first > now_) now_ = key.first;
    fn();
  }
  if (t > now_) now_ = t;
}

}  // namespace mach
