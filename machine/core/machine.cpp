#include "machine/core/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace mach {

Machine::Machine() = default;

Machine::~Machine() {
  if (current_ == this) current_ = nullptr;
}

void Machine::advance_slow(ns_t t) {
  if (realtime_) {
    if (++realtime_counter_ >= 256) {
      realtime_counter_ = 0;
      // Look at the wall clock now and then: bring in input and never run
      // ahead of real time by more than a little. A machine that is behind
      // does not jump forward in the middle of the program's work: the
      // program would lose the time between (an interrupt due meanwhile
      // would wait the whole jump, and a UART overrun). It catches up when
      // the program next waits (idle_skip, idle_until).
      realtime_->wait_until(t);
      changed();  // input may have come in
    }
    catch_up(t);
    return;
  } else if (t > time_limit_) {
    machine_error("virtual time limit of %.3f s reached", static_cast<double>(time_limit_) / kNsPerSec);
  }
  clock.run_until(t);
}

// Real time that has run ahead of the machine: the events due meanwhile run
// one by one with the interrupts they raise taken in between, as they would
// have been had the machine kept up (a burst of received bytes must not
// overrun a UART just because the host was late).
void Machine::catch_up(ns_t t) {
  while (clock.next_event_time() <= t) {
    clock.run_until(clock.next_event_time());
    check_interrupts();
  }
  clock.run_until(t);
}

void Machine::find_image(std::uint16_t psp) const {
  auto it = images_.find(psp);
  image_found_ = it == images_.end() ? nullptr : &it->second;
  image_psp_ = psp;
}

void Machine::idle_skip() {
  waited_n_ = looks_;
  after_wait_ = true;
  // The event this wait ends at is one the loop can see (anything but a
  // timer tick its looks are blind to): what it waits for may come with
  // it, and a loop that still repeats after it goes on waiting.
  // (Only a tick at the top can be earlier than every other event: the
  // look through the whole queue is made only then.)
  const bool tick_next = clock.next_event_is_tick() && clock.next_event_time() < clock.next_event_time_besides_ticks();
  wait_answered_ = !tick_next || !quiet_ticks_.unseen(looked_, looks_, !looks_overflowed_, mem);
  const ns_t next = clock.next_event_time();
  if (!realtime_ && next != kNever && next <= time_limit_) {
    // Virtual time with an event to come before the limit: straight to it
    // (what wait_for_event does then). The looks become the wait's as they
    // are forgotten.
    std::swap(looked_, waited_);
    changed();
    clock.run_until(next);
  } else {
    std::copy(looked_, looked_ + looks_, waited_);
    wait_for_event();
  }
  check_interrupts();
}

void Machine::wait_for_event() {
  ns_t next = clock.next_event_time();
  if (!realtime_ && next == kNever) {
    // Nothing left could ever change what the program sees. A program may
    // look twice at the same thing without waiting for it; one that goes
    // round many times waits for ever.
    looks_ = 0;
    look_marks_ = 0;
    if (++hopeless_ < kHopelessRounds) return;
    machine_error("the program waits, and nothing is left on this machine that could ever happen");
  }
  if (realtime_) {
    // Timer ticks the waiting loop cannot see need not wake the runner: it
    // sleeps to the next other event or input (a while at most), and the
    // ticks that came due meanwhile are then caught up in order, each with
    // its interrupt, before the program goes on. Not for a halted guest
    // processor, which takes each tick itself. For a loop of guest code
    // (looks from guest code) its looks do not tell all it reads: what it
    // reads is learned besides (GuestWait).
    bool past_ticks = !guest_owns_interrupts_ && quiet_ticks_.unseen(looked_, looks_, !looks_overflowed_, mem);
    if (past_ticks && guest_looks_) past_ticks = cpu_ && guest_wait_.unseen(looks_key(), others_, *cpu_, mem);
    changed();
    ns_t until = next;
    if (past_ticks)
      until = std::min(clock.next_event_time_besides_ticks(), std::max(next, realtime_->wall_now()) + kQuietSleep);
    if (past_ticks)
      realtime_->wait_past_ticks(until);
    else
      realtime_->wait_until(until);
    if (past_ticks) {
      // Only the ticks: the first other event due comes as after any wait,
      // with the program going on from it.
      while (clock.next_event_is_tick() && clock.next_event_time() <= realtime_->wall_now()) {
        clock.run_until(clock.next_event_time());
        check_interrupts();
      }
    }
    ns_t w = realtime_->wall_now();
    if (w > clock.now()) catch_up(w);
  } else {
    changed();
    if (next > time_limit_)
      machine_error("virtual time limit of %.3f s reached", static_cast<double>(time_limit_) / kNsPerSec);
    clock.run_until(next);
  }
}

void Machine::idle_until(ns_t t) {
  changed();
  while (clock.now() < t) {
    ns_t next = std::min(t, clock.next_event_time());
    if (realtime_) {
      realtime_->wait_until(next);
      ns_t w = realtime_->wall_now();
      catch_up(std::min(std::max(w, clock.now()), t));
    } else {
      if (next > time_limit_)
        machine_error("virtual time limit of %.3f s reached", static_cast<double>(time_limit_) / kNsPerSec);
      clock.run_until(next);
    }
    check_interrupts();
  }
}

std::uint32_t Machine::add_handler(std::uint16_t seg, HostHandler fn, std::string name) {
  std::uint16_t& next = next_offset_[seg];
  if (next == 0) next = 0x0100;
  std::uint32_t far = (static_cast<std::uint32_t>(seg) << 16) | next;
  next = static_cast<std::uint16_t>(next + 0x10);
  handlers_[far] = Handler{std::make_unique<const HostHandler>(std::move(fn)), std::move(name)};
  handlers_changed();
  return far;
}

std::uint32_t Machine::add_rom_routine(std::uint16_t seg, std::vector<RomPart> parts, const std::string& name) {
  std::uint16_t& next = next_offset_[seg];
  if (next == 0) next = 0x0100;
  const std::uint16_t entry = next;
  std::uint16_t off = entry;
  for (RomPart& part : parts) {
    if (part.step) {
      std::uint32_t far = (static_cast<std::uint32_t>(seg) << 16) | off;
      handlers_[far] = Handler{std::make_unique<const HostHandler>(std::move(part.step)), name, nullptr, nullptr, true};
      mem.write8(seg, off++, 0x90);  // never executed: the CPU traps here
    }
    for (std::uint8_t b : part.code) mem.write8(seg, off++, b);
  }
  next = static_cast<std::uint16_t>((off + 0x0F) & ~0x0F);
  handlers_changed();
  return (static_cast<std::uint32_t>(seg) << 16) | entry;
}

void Machine::call_rom_step(std::uint32_t far, Regs& regs) {
  const Handler* h = find_handler(far);
  if (!h || !h->step) machine_error("no ROM step at %04X:%04X", far >> 16, far & 0xFFFF);
  const HostHandler& fn = *h->fn;
  set_flags(regs.flags);
  Running running(*this);
  fn(regs);
  regs.flags = flags_;
}

std::uint32_t Machine::handler_for(const void* identity, std::uint16_t seg, const std::function<HostHandler()>& make,
                                   std::string name, DirectHandler direct) {
  auto known = identities_.find(IdentityKey{identity, seg});
  if (known != identities_.end()) return known->second;
  std::uint32_t far = add_handler(seg, make(), std::move(name));
  Handler& h = handlers_[far];
  h.identity = identity;
  h.direct = direct;
  identities_[IdentityKey{identity, seg}] = far;
  return far;
}

namespace {
template <typename Map, typename SegOf>
void erase_in(Map& map, std::uint16_t first_seg, std::uint16_t last_seg, SegOf seg_of) {
  for (auto it = map.begin(); it != map.end();) {
    std::uint16_t seg = seg_of(*it);
    if (seg >= first_seg && seg <= last_seg) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

void Machine::remove_handlers(std::uint16_t first_seg, std::uint16_t last_seg) {
  handlers_changed();
  for (auto& h : handlers_) {
    std::uint16_t seg = static_cast<std::uint16_t>(h.first >> 16);
    if (seg >= first_seg && seg <= last_seg && running_ > 0) retired_.push_back(std::move(h.second.fn));
  }
  auto seg_of_far = [](const auto& e) { return static_cast<std::uint16_t>(e.first >> 16); };
  erase_in(handlers_, first_seg, last_seg, seg_of_far);
  erase_in(identities_, first_seg, last_seg, [](const auto& e) { return e.first.seg; });
  erase_in(next_offset_, first_seg, last_seg, [](const auto& e) { return e.first; });
  erase_in(images_, first_seg, last_seg, [](const auto& e) { return e.first; });
  image_psp_ = -1;
}

std::vector<std::uint32_t> Machine::handler_addresses() const {
  std::vector<std::uint32_t> all;
  all.reserve(handlers_.size());
  for (const auto& h : handlers_) all.push_back(h.first);
  return all;
}

std::string Machine::handler_name(std::uint32_t far) const {
  const Handler* h = find_handler(far);
  return h ? h->name : std::string();
}

const Machine::Handler* Machine::find_handler_slow(std::uint32_t far) const {
  auto it = handlers_.find(far);
  const Handler* h = it == handlers_.end() ? nullptr : &it->second;
  recent_[recent_slot(far)] = Recent{far, handler_generation_, h};
  return h;
}

void Machine::end_frames() {
  depth_ = 0;
  keep_flags_ = false;
}

void Machine::handlers_changed() { ++handler_generation_; }

Machine::Running::~Running() {
  if (--m.running_ == 0) m.retired_.clear();
}

inline __attribute__((always_inline)) void Machine::run_host_handler(const Handler& h, Regs& regs) {
  const HostHandler& fn = *h.fn;  // stays where it is even if the handler removes itself
  const DirectHandler direct = h.direct;
  const void* const identity = h.identity;
  const bool outer_keep = keep_flags_;
  keep_flags_ = false;
  ++depth_;
  {
    Running running(*this);
    if (direct)
      direct(identity, regs);
    else
      fn(regs);
  }
  const bool keep = keep_flags_;
  keep_flags_ = outer_keep;
  --depth_;
  if (!keep) set_flags(regs.flags);
  regs.flags = flags_;
}

// A host handler runs in place; everything else (guest code, a ROM step,
// no code at all) takes the longer way.
inline __attribute__((always_inline)) void Machine::run_handler(std::uint32_t target, Regs& regs, int vector) {
  const Handler* h = find_handler(target);
  if (h && !h->step) {
    if (trace_) return run_traced_handler(*h, target, regs, vector);
    run_host_handler(*h, regs);
  } else {
    run_other_handler(target, h, regs, vector);
  }
}

// A host handler while the trace is on: what it does is done in its name,
// and a call through a service's vector is recorded with its result.
void Machine::run_traced_handler(const Handler& h, std::uint32_t far, Regs& regs, int vector) {
  Trace& t = *trace_;
  const bool service = vector >= 0 && t.wants_service(static_cast<std::uint8_t>(vector));
  const Regs in = regs;
  const Trace::Place caller = t.here();
  const bool outer_guest = t.set_from_guest(false);
  const char* outer = t.enter_native(t.handler_name(static_cast<std::uint16_t>(far >> 16), h.name));
  try {
    run_host_handler(h, regs);
  } catch (...) {
    t.enter_native(outer);
    t.set_from_guest(outer_guest);
    if (service) t.service(caller, static_cast<std::uint8_t>(vector), in, regs, true);
    throw;
  }
  t.enter_native(outer);
  t.set_from_guest(outer_guest);
  if (service) t.service(caller, static_cast<std::uint8_t>(vector), in, regs, false);
}

// The quick way of INT n while the trace is on: recorded as the call it stands for.
bool Machine::traced_quick_interrupt(std::uint8_t n, Regs& regs, std::uintptr_t site) {
  Trace& t = *trace_;
  t.software_interrupt(n, regs);
  const Trace::Place caller = t.here();
  const Regs in = regs;
  interrupt(n, regs, site, [&] { quick_look(); });
  quick_.answer(quick_.ctx, regs);
  set_flags(regs.flags);  // IRET
  regs.flags = flags_;
  if (t.wants_service(n)) t.service(caller, n, in, regs, false);
  return true;
}

void Machine::run_other_handler(std::uint32_t target, const Handler* h, Regs& regs, int vector) {
  if (h && h->step && !cpu_)
    machine_error("%s at %04X:%04X is ROM code for the guest CPU, and this machine has none", h->name.c_str(),
                  static_cast<unsigned>(target >> 16), static_cast<unsigned>(target & 0xFFFF));
  if (cpu_ && target != 0) {
    // Guest code: the processor runs it until it returns.
    cpu_->call_guest(target, regs);
    set_flags(regs.flags);
    regs.flags = flags_;
    return;
  }
  char where[32];
  if (vector >= 0) {
    std::snprintf(where, sizeof where, "interrupt 0x%02X", vector);
  } else {
    std::snprintf(where, sizeof where, "a far call");
  }
  if (target == 0) machine_error("%s went through a zero vector (0000:0000): no handler is installed there", where);
  machine_error("%s went to %04X:%04X, where this machine has no code", where, static_cast<unsigned>(target >> 16),
                static_cast<unsigned>(target & 0xFFFF));
}

void Machine::software_interrupt(std::uint8_t n, Regs& regs) {
  // Whether a call counts as idle polling is the handler's to say (a keyboard
  // check does, a vector change does not).
  const std::uintptr_t site = call_site_;
  call_site_ = 0;
  if (trace_) trace_->software_interrupt(n, regs);
  interrupt(n, regs, site, [&] { run_handler(mem.vector(n), regs, n); });
}

void Machine::call_host_handler(std::uint32_t far, Regs& regs, std::uintptr_t what, std::uintptr_t site) {
  struct Restore {
    Machine& m;
    std::uintptr_t what, site;
    bool guest;
    ~Restore() {
      m.int_what_ = what;
      m.int_site_ = site;
      m.guest_looks_ = guest;
    }
  } restore{*this, int_what_, int_site_, guest_looks_};
  int_what_ = what;
  int_site_ = site;
  guest_looks_ = site != 0;
  // The vector the guest came through, when the look names one that holds far.
  const int vector = static_cast<int>((what >> 8) & 0xFF);
  if (!trace_) return run_handler(far, regs, -1);
  struct FromGuest {
    Trace& t;
    bool was;
    ~FromGuest() { t.set_from_guest(was); }
  } from_guest{*trace_, trace_->set_from_guest(site != 0)};
  run_handler(far, regs, mem.vector(static_cast<std::uint8_t>(vector)) == far ? vector : -1);
}

void Machine::call_far_interrupt(std::uint32_t target, Regs& regs, int vector_for_messages) {
  advance(kCostFlag);
  regs.flags = flags_;  // pushf
  run_handler(target, regs, vector_for_messages);
}

void Machine::return_keeping_flags() {
  if (depth_ == 0) machine_error("a far return that keeps the flags was made outside any interrupt handler");
  keep_flags_ = true;
}

void Machine::take_interrupt() {
  changed();
  std::uint8_t vec = ic_->inta();
  if (trace_) trace_->irq_taken(vec);
  Regs regs;
  regs.ds = regs.es = psp_;
  regs.flags = flags_;
  flags_ = static_cast<std::uint16_t>(flags_ & ~(FLAG_IF | FLAG_TF));
  clock.run_until(clock.now() + kCostInt);
  const bool outer = !quiet_ticks_.in_tick();
  quiet_ticks_.enter(vec);
  const bool tick = outer && quiet_ticks_.in_tick();
  if (tick) {
    guest_wait_.tick_begins(mem);
  } else if (outer) {
    ++others_;
  }
  run_handler(mem.vector(vec), regs, vec);
  quiet_ticks_.leave(vec, mem);
  if (tick) guest_wait_.tick_ends(mem);
}

std::uint64_t Machine::looks_key() const {
  // The same looks in any order name the same loop.
  std::uint64_t key = looks_overflowed_ ? 1 : 0;
  for (int i = 0; i < looks_; ++i) {
    std::uint64_t h = (static_cast<std::uint64_t>(looked_[i].what) * 0x9E3779B97F4A7C15ull) ^ looked_[i].site;
    h ^= h >> 31;
    key += h * 0xBF58476D1CE4E5B9ull;
  }
  return key;
}

RunResult Machine::run_program(const ProgramEntry& entry, const std::vector<std::string>& args) {
  const std::uint16_t psp =
      program_memory_ ? program_memory_->begin_native(args.empty() ? std::string() : args[0]) : kFirstProgramSegment;
  // The program segment prefix: INT 20h at its start, the command tail at 80h.
  mem.write8(psp, 0, 0xCD);
  mem.write8(psp, 1, 0x20);
  std::string tail;
  for (std::size_t i = 1; i < args.size(); ++i) tail += " " + args[i];
  if (tail.size() > 126) tail.resize(126);
  mem.write8(psp, 0x80, static_cast<std::uint8_t>(tail.size()));
  for (std::size_t i = 0; i < tail.size(); ++i)
    mem.write8(psp, static_cast<std::uint16_t>(0x81 + i), static_cast<std::uint8_t>(tail[i]));
  mem.write8(psp, static_cast<std::uint16_t>(0x81 + tail.size()), 0x0D);
  return run_at(psp, true, entry, args);
}

RunResult Machine::run_loaded_program(std::uint16_t psp, const ProgramEntry& entry,
                                      const std::vector<std::string>& args) {
  return run_at(psp, false, entry, args);
}

RunResult Machine::run_at(std::uint16_t psp, bool native, const ProgramEntry& entry,
                          const std::vector<std::string>& args) {
  RunResult res;
  psp_ = psp;
  res.psp = psp;
  ProgramMemory* const owner = native ? program_memory_ : nullptr;

  std::vector<std::string> store(args);
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  if (trace_ && !args.empty()) trace_->set_program(args[0], psp);
  Machine* prev = current();
  set_current(this);
  end_frames();
  changed();
  sti();
  ProgramEnd end;
  try {
    end.code = entry(static_cast<int>(store.size()), argv.data());
  } catch (const ProgramEnd& e) {
    end = e;
  } catch (...) {
    end_frames();
    set_current(prev);
    if (owner) owner->end_native(psp, ProgramEnd{});
    throw;
  }
  end_frames();
  set_current(prev);
  res.code = end.code & 0xFF;
  res.resident = end.resident;
  res.paragraphs = end.paragraphs;
  if (owner) {
    const std::uint16_t kept = owner->end_native(psp, end);
    if (end.resident) res.paragraphs = kept;
  }
  // The program's memory is free again: a vector left pointing into it
  // reaches no code.
  if (!res.resident) remove_handlers(psp, 0xEFFF);
  return res;
}

}  // namespace mach
