#include "machine/pc/timer_tick.h"

namespace mach {

namespace {

__extension__ typedef __int128 wide_t;

// floor(halves * period / 2) in ns, exactly.
ns_t half_periods(std::uint64_t halves) {
  wide_t num = static_cast<wide_t>(halves) * TimerTick::kCount * kNsPerSec;
  return static_cast<ns_t>(num / (2 * TimerTick::kTimerHz));
}

}  // namespace

TimerTick::TimerTick(Clock& clock, IrqLine irq0) : clock_(clock), irq0_(std::move(irq0)) {}

TimerTick::~TimerTick() {
  if (event_pending_) clock_.cancel(event_);
}

ns_t TimerTick::tick_offset(std::uint64_t n) { return half_periods(2 * n); }

void TimerTick::start() {
  stop();
  running_ = true;
  start_ = clock_.now();
  ticks_ = 0;
  schedule_next();
}

void TimerTick::stop() {
  if (event_pending_) clock_.cancel(event_);
  event_pending_ = false;
  running_ = false;
  if (high_) {
    high_ = false;
    if (irq0_) irq0_(false);
  }
}

void TimerTick::schedule_next() {
  event_pending_ = true;
  event_ = clock_.schedule_at(start_ + tick_offset(ticks_ + 1), [this] { rise(); });
  clock_.mark_tick(event_);
}

void TimerTick::rise() {
  event_pending_ = false;
  ++ticks_;
  high_ = true;
  if (irq0_) irq0_(true);
  if (!running_) return;  // stopped from inside the line's callback
  event_pending_ = true;
  event_ = clock_.schedule_at(start_ + half_periods(2 * ticks_ + 1), [this] { fall(); });
  clock_.mark_tick(event_);
}

void TimerTick::fall() {
  event_pending_ = false;
  high_ = false;
  if (irq0_) irq0_(false);
  if (running_) schedule_next();
}

}  // namespace mach
