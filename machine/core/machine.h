// One emulated machine: memory with a real vector table, an I/O bus, a
// virtual clock, an interrupt controller, and the processor state that host
// code plays (interrupt flag, carry, the registers handlers see).
//
// Native programs are host C++ code that reaches the machine only through
// the platform seam. Every seam call costs a little virtual time and is a
// point where a pending hardware interrupt is taken, as between two
// instructions. Interrupt handlers, the BIOS and DOS services included, are
// host functions mapped to reserved far addresses; vectors hold those
// addresses, so they can be read, saved, compared, zeroed and chained exactly
// as on DOS. Each handler's address and each program's image are kept here,
// per machine, and go with the program's memory when it ends.
//
// Real program files run as guest code on a GuestCpu attached to the machine
// (machine/cpu_core.h); a vector or far address that holds no host handler is
// then guest code, and calls to it run on that processor.
//
// Not modelled for native code: the instruction stream itself, segment
// limits, the stack contents (the frames an interrupt stacks are kept by the
// host), exceptions other than a call through a vector that holds no handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/core/clock.h"
#include "machine/cpu/cpu.h"
#include "machine/core/error.h"
#include "machine/core/guest_wait.h"
#include "machine/core/interrupts.h"
#include "machine/core/iobus.h"
#include "machine/core/memory.h"
#include "machine/core/program_memory.h"
#include "machine/core/quiet_ticks.h"
#include "machine/core/trace.h"

namespace mach {

// Result of running one program.
struct RunResult {
  int code = 0;
  bool resident = false;
  std::uint16_t paragraphs = 0;
  std::uint16_t psp = 0;
};

// Real time for the realtime mode: the runner maps wall time onto the clock
// and sleeps in poll() on its file descriptors.
class RealtimeHost {
 public:
  virtual ~RealtimeHost() = default;
  // Wall time now, on the machine clock's scale.
  virtual ns_t wall_now() = 0;
  // Sleeps until wall time reaches deadline or input arrives (which the host
  // feeds into devices before returning). deadline may be kNever.
  virtual void wait_until(ns_t deadline) = 0;
  // The same while the machine sleeps past timer ticks its program cannot
  // see, which it catches up in order afterwards: input that comes meanwhile
  // is fed in at the wall time it came, after those ticks.
  virtual void wait_past_ticks(ns_t deadline) { wait_until(deadline); }
};

using HostHandler = std::function<void(Regs&)>;
// A handler called straight through a plain function with the identity it
// was mapped under (a program's interrupt handler), in place of a HostHandler.
using DirectHandler = void (*)(const void* identity, Regs& regs);
using ProgramEntry = std::function<int(int argc, char** argv)>;

// A processor that runs guest code in the machine's memory (machine/cpu_core.h).
// The machine calls it for a vector or far address that holds no host handler.
class GuestCpu {
 public:
  virtual ~GuestCpu() = default;
  // Runs the guest code at target as an interrupt handler entered with the
  // stacked flags regs.flags and the machine's current flags, until it
  // returns; regs comes back as the handler left the registers, regs.flags as
  // the flags it returned with (IRET's or RETF 2's).
  virtual void call_guest(std::uint32_t target, Regs& regs) = 0;
  // Noting a wait loop's inputs (machine/core/guest_wait.h): while on, every
  // byte guest code reads before it writes it itself is noted, except in the
  // handlers of a timer tick. Turning it on starts afresh.
  virtual void note_inputs(bool on) { (void)on; }
  // The bytes noted (linear addresses), null when more were read than are
  // kept or nothing could be noted.
  virtual const std::vector<std::uint32_t>* inputs() const { return nullptr; }
};

class Machine {
 public:
  // Virtual time each kind of seam call costs.
  static constexpr ns_t kCostPortIo = 1000;
  static constexpr ns_t kCostMemory = 100;
  static constexpr ns_t kCostFlag = 100;
  static constexpr ns_t kCostInt = 2000;
  // What a look reads: a port, a memory address, a software interrupt's
  // vector and function (vector << 8 | AH), a shared variable's address.
  static constexpr std::uintptr_t kLookPort = QuietTicks::kPort << QuietTicks::kKindShift;
  static constexpr std::uintptr_t kLookMemory = QuietTicks::kMemory << QuietTicks::kKindShift;
  static constexpr std::uintptr_t kLookInt = QuietTicks::kInt << QuietTicks::kKindShift;
  static constexpr std::uintptr_t kLookShared = QuietTicks::kShared << QuietTicks::kKindShift;
  // The longest a runner waiting in real time sleeps past timer ticks the
  // program cannot see, before it wakes to catch them up.
  static constexpr ns_t kQuietSleep = 2 * kNsPerSec;

  Machine();
  virtual ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Memory mem;
  IoBus io;
  Clock clock;

  // The machine whose program is running (the seam's processor). Set by run_program.
  static Machine* current() { return current_; }
  static void set_current(Machine* m) { current_ = m; }

  void set_interrupt_controller(InterruptController* ic) {
    ic_ = ic;
    if (ic) ic->trace = trace_;
    // A controller that keeps no output flag is asked each time: the flag
    // read first always says "maybe" for it (see intr_asserted).
    intr_output_ = !ic ? &kNoRequest : ic->intr_output() ? ic->intr_output() : &kAskController;
    intr_asked_ = ic && !ic->intr_output();
  }
  InterruptController* interrupt_controller() const { return ic_; }

  // The guest CPU, when the machine has one; null otherwise. Services that
  // have ROM routines for guest code hear of each change (on_cpu_change).
  void attach_cpu(GuestCpu* cpu) {
    cpu_ = cpu;
    guest_wait_.reset();
    for (const auto& listener : cpu_listeners_) listener(cpu);
  }
  // Called with the CPU each time one is attached, and with null when it goes.
  // The listener must live as long as the machine or the CPU attached to it.
  void on_cpu_change(std::function<void(GuestCpu*)> listener) { cpu_listeners_.push_back(std::move(listener)); }
  GuestCpu* cpu() const { return cpu_; }
  // Set by the guest CPU while guest code runs: it acknowledges interrupts
  // itself then. Returns the previous setting.
  bool set_guest_owns_interrupts(bool on) {
    bool was = guest_owns_interrupts_;
    guest_owns_interrupts_ = on;
    return was;
  }

  // Whether guest code runs now (rather than host code: a handler, a native program).
  bool guest_code_running() const { return guest_owns_interrupts_; }

  // The record of what the program does (null: none, the default). The
  // trace must outlive its use here; set_trace(nullptr) ends it.
  void set_trace(Trace* t) {
    trace_ = t;
    io.set_trace(t);
    if (ic_) ic_->trace = t;
  }
  Trace* trace() const { return trace_; }

  // --- processor flags ---
  std::uint16_t flags() const { return flags_; }
  void set_flags(std::uint16_t f) { flags_ = static_cast<std::uint16_t>(f | FLAG_FIXED); }
  bool interrupts_enabled() const { return flags_ & FLAG_IF; }
  void cli() { flags_ = static_cast<std::uint16_t>(flags_ & ~FLAG_IF); }
  void sti() { flags_ = static_cast<std::uint16_t>(flags_ | FLAG_IF); }

  // --- seam points ---
  // A seam call that changes or may change machine state.
  void step(ns_t cost) {
    reacted();
    changed();
    if (quiet_ticks_.in_tick()) quiet_ticks_.changed_machine();
    advance(cost);
  }
  // A seam call that only looks (a status read, a keyboard check, a shared
  // variable read) at what `what` names (0: the software interrupt being
  // served), from the place `site` in the program. The idle skip (its
  // contract for programs is in platform/dos.h): a look the program makes
  // again from the same place with nothing changed since it last made it
  // repeats; once the program has made nothing but looks it made before
  // for kWaitAfter of machine time, it waits: it would see the same until
  // the next event, and so would every look on its way round back, so the
  // clock jumps to that event instead of spinning. The kWaitAfter of plain
  // repeats keeps a loop that gives up after a count of looks, or a few
  // reads through one helper function (one place), in the program's own
  // time. More distinct looks than are kept are not a wait. Never while
  // interrupts are disabled or a request is pending, which would leave the
  // request waiting past the event, and never with the skip turned off
  // (set_idle_skip).
  void poll(ns_t cost, std::uintptr_t what = 0, std::uintptr_t site = 0) {
    advance(cost);
    look(what, site);
  }
  // The look of poll once its time is taken.
  void look(std::uintptr_t what, std::uintptr_t site) {
    // A look with interrupts disabled never ends in a wait, and the wait is
    // found at the first look repeated with them enabled whether or not
    // this one was kept; so it is kept only in real time, where the looks
    // also tell which timer ticks a waiting loop could see.
    if (!looks_kept()) return;
    if (!what) {
      what = int_what_;
      site = int_site_;
    }
    // The look that ends in a wait is not counted as made after it: only a
    // look made twice since the last change is a wait, so the program goes
    // round its loop once with what the change brought (a byte taken from
    // its buffer, a flag it set for itself) before the next wait.
    if (!looked_before(what, site)) {
      repeats_since_ = kNever;  // a new look: the program is still on its way
      if (after_wait_ && !waited_on(what, site)) reacted();
      return;
    }
    after_wait_ = false;  // round again with nothing new
    if (!(flags_ & FLAG_IF) || intr_asserted()) return;
    const ns_t now = clock.now();
    if (repeats_since_ == kNever) repeats_since_ = now;
    if ((wait_answered_ || realtime_ || now - repeats_since_ >= kWaitAfter) && idle_skip_) idle_skip();
  }
  // How long a program makes only looks it made before (see poll) before
  // it is taken to wait, unless its last wait ended at an event its looks
  // could see, or it went on after that wait (a look it had not waited on,
  // a change of its own): then the first repeat is a wait again.
  static constexpr ns_t kWaitAfter = 2 * kNsPerMs;
  // The idle skip on (the default) or off: off, every look takes its time
  // and the program spins through its waits in full, seeing what it would
  // see with the skip on (only the host's time differs).
  void set_idle_skip(bool on) { idle_skip_ = on; }
  bool idle_skip_on() const { return idle_skip_; }
  // Whether a look now would be kept (see poll): interrupts enabled, or real time.
  bool looks_kept() const { return (flags_ & FLAG_IF) || realtime_; }
  // A seam call with no effect on idling (interrupt flag changes).
  void spend(ns_t cost) { advance(cost); }
  // The same while interrupts are disabled, when none can be taken at its end.
  void spend_disabled(ns_t cost) { pass(cost); }
  // Lets time pass until t, taking interrupts as they come (a busy pause).
  void idle_until(ns_t t);
  // Lets time pass until the next event (or input in real time) and takes the interrupts due.
  void idle_skip();
  // Takes the pending hardware interrupts the interrupt flag allows: one
  // whose request is still pending after the handler before it returned is
  // taken right then, as the processor does after an IRET. While guest code
  // runs, the guest CPU takes them instead.
  void check_interrupts() {
    // The request line first: it is almost always low.
    while (intr_asserted() && (flags_ & FLAG_IF) && !guest_owns_interrupts_) take_interrupt();
  }
  // Lets time pass to the next event (or input in real time) without taking
  // interrupts: a halted processor waiting. A MachineError when nothing is left
  // that could happen or the time limit is passed.
  void wait_for_event();
  // Brings the clock up to t (events due run; in real time the wall clock is
  // followed) without taking interrupts: the guest CPU's time keeping.
  // An event that runs is a change, as in a seam call.
  void pass_time(ns_t t) {
    if (t >= clock.horizon()) {
      if (t >= clock.next_event_time()) changed();
      advance_slow(t);
    } else {
      clock.run_until(t);
    }
  }

  // A change only the guest CPU sees: an interrupt it takes itself, a port
  // it reads or writes. What the program looked at before may read
  // differently now.
  // A port the guest reads or writes in a timer tick's handler is more than
  // a waiting loop's blindness to the tick allows.
  void note_change() {
    changed();
    if (quiet_ticks_.in_tick()) {
      quiet_ticks_.changed_machine();
    } else {
      ++others_;
    }
  }

  // The place in the program that makes the next software interrupt, which
  // names the looks its handler makes (the seam sets it).
  void set_call_site(std::uintptr_t site) { call_site_ = site; }
  // A shared variable written by the program (an interrupt handler's count).
  void shared_written(std::uintptr_t address) {
    if (quiet_ticks_.in_tick()) quiet_ticks_.wrote_shared(address);
  }
  // Which timer ticks a waiting program cannot see (the machine's board sets it up).
  QuietTicks& quiet_ticks() { return quiet_ticks_; }

  // --- handlers and interrupts ---
  // Maps fn to a fresh far address in segment seg and returns it (seg:off packed).
  std::uint32_t add_handler(std::uint16_t seg, HostHandler fn, std::string name);
  // One piece of a ROM routine: a host step, then guest instruction bytes.
  struct RomPart {
    HostHandler step;  // may be empty: the part is only code
    std::vector<std::uint8_t> code;
  };
  // A routine in ROM for a host service that calls on into a vector as guest
  // code, as a real BIOS does: the parts are laid out one after another at a
  // fresh address in seg, each host step as one byte where guest code traps.
  // A step runs with the guest's registers and current flags (flags() in,
  // and what it leaves there out) and the guest goes on at the byte after it.
  // A step is reached only at the routine's entry or where a return (IRET,
  // RET) comes back to, e.g. right after an INT n part. Returns the entry.
  // Such a routine runs on the guest CPU only; host code that calls it (a
  // hardware interrupt taken in native code, int86) runs it there.
  std::uint32_t add_rom_routine(std::uint16_t seg, std::vector<RomPart> parts, const std::string& name);
  bool is_rom_step(std::uint32_t far) const {
    const Handler* h = find_handler(far);
    return h && h->step;
  }
  // Runs the ROM step at far with the guest's registers.
  void call_rom_step(std::uint32_t far, Regs& regs);
  // The far address of the handler known as identity in segment seg: the one
  // given out before while that handler still exists, otherwise make() maps a
  // fresh one. One handler keeps one address, and two handlers never share one.
  // A direct handler, when given, is what runs: direct(identity, regs).
  std::uint32_t handler_for(const void* identity, std::uint16_t seg, const std::function<HostHandler()>& make,
                            std::string name, DirectHandler direct = nullptr);
  // Removes every handler whose segment lies in [first_seg, last_seg], with
  // their identities and the images of programs whose PSP lies there.
  void remove_handlers(std::uint16_t first_seg, std::uint16_t last_seg);
  bool has_handler(std::uint32_t far) const { return find_handler(far) != nullptr; }
  std::string handler_name(std::uint32_t far) const;
  // Every host handler's far address, and a count that changes whenever the set changes.
  std::vector<std::uint32_t> handler_addresses() const;
  std::uint64_t handler_generation() const { return handler_generation_; }
  // Runs the host handler at far as an interrupt handler entered from guest
  // code: regs.flags is the stacked flags word, flags() the current flags; on
  // return regs holds what the handler left, regs.flags the flags to go on with.
  // what and site name the looks the handler makes, as a software
  // interrupt's vector and function and its caller's place do for native
  // code. Looks from guest code (site != 0) that fill the list of looks
  // kept do not count as repeats: a guest's site tells its registers apart,
  // and a loop whose registers keep changing is working, not waiting.
  void call_host_handler(std::uint32_t far, Regs& regs, std::uintptr_t what = kLookInt, std::uintptr_t site = 0);

  // Software interrupt n (INT n): flags pushed, IF and TF cleared, the vector's
  // handler run with regs; regs comes back as the handler left it, flags as the
  // handler's return left them.
  void software_interrupt(std::uint8_t n, Regs& regs);
  // A software interrupt function whose handler only looks (a keyboard
  // check) may be made by a seam call without entering the handler, as long
  // as the vector still leads to it: the same time, flags and look as INT n,
  // with AX as the handler gets it. The handler does this for that
  // function: it enables interrupts, makes its look (poll with look_cost)
  // and answers from what it looked at (answer, from AX alone: the other
  // registers are the caller's only while the trace records the call); it
  // calls no other handler and keeps no flags.
  struct QuickInt {
    std::uint8_t n = 0, ah = 0;  // the interrupt and its function
    std::uint32_t handler = 0;   // the far address of the handler it stands for
    ns_t look_cost = 0;
    void (*answer)(void* ctx, Regs& regs) = nullptr;
    void* ctx = nullptr;
  };
  void set_quick_int(const QuickInt& q) { quick_ = q; }
  // INT n with regs the quick way, from the place site in the program; false
  // (and nothing done) when there is none for n and regs.ah() now.
  bool quick_interrupt(std::uint8_t n, Regs& regs, std::uintptr_t site) {
    if (!quick_.answer || n != quick_.n || regs.ah() != quick_.ah || mem.vector(n) != quick_.handler) return false;
    if (trace_) return traced_quick_interrupt(n, regs, site);
    const ns_t t = clock.now() + kCostInt + quick_.look_cost;
    if (t < clock.horizon() && !intr_asserted()) {
      // Nothing falls due and no request is pending on the way, which the
      // INT's time and the look's would otherwise take in turn: the clock
      // moves on once, the flags go as INT, STI and IRET leave them.
      clock.pass_to(t);
      regs.flags = flags_;
      flags_ = static_cast<std::uint16_t>((flags_ & ~FLAG_TF) | FLAG_IF);
      const std::uintptr_t outer_what = int_what_, outer_site = int_site_;
      int_what_ = kLookInt | (static_cast<std::uintptr_t>(n) << 8) | regs.ah();
      int_site_ = site;
      look(int_what_, site);
      int_what_ = outer_what;
      int_site_ = outer_site;
    } else {
      interrupt(n, regs, site, [&] { quick_look(); });
    }
    quick_.answer(quick_.ctx, regs);
    set_flags(regs.flags);  // IRET
    regs.flags = flags_;
    return true;
  }
  // pushf; call far target — the way a handler calls the one it replaced. The
  // flags pushed are the current ones; IF is not cleared.
  void call_far_interrupt(std::uint32_t target, Regs& regs, int vector_for_messages = -1);
  // Called by a running handler: return with RETF 2, so the interrupted code
  // goes on with the handler's own flags instead of the stacked ones.
  void return_keeping_flags();
  // Depth of handler nesting (0 in the main line).
  int handler_depth() const { return depth_; }
  // The return address (CS:IP, packed) of the guest code whose software
  // interrupt the running host handler serves; 0 when native code called it.
  std::uint32_t guest_caller() const { return guest_caller_; }
  void set_guest_caller(std::uint32_t far) { guest_caller_ = far; }

  // --- programs ---
  // A program's image as its linker laid it out, in bytes (what it reports
  // through the seam as its segments and stack).
  struct ProgramImage {
    unsigned code = 0, data = 0, bss = 0, heap = 0, stack = 0;
  };
  void set_image(std::uint16_t psp, const ProgramImage& image) {
    images_[psp] = image;
    image_psp_ = -1;
  }
  // The image the program at psp reported, null when it reported none (the
  // last answer is kept: the seam asks at every interrupt call).
  const ProgramImage* image(std::uint16_t psp) const {
    if (psp != image_psp_) find_image(psp);
    return image_found_;
  }
  // Runs entry as a native DOS program named args[0], with a fresh PSP from
  // the program memory (kFirstProgramSegment when there is none); when it
  // ends, its memory is freed or kept there as its end asks, and handlers in
  // its memory are gone unless it stays resident. Its memory is freed too
  // when it ends with an exception, which goes on to the caller.
  RunResult run_program(const ProgramEntry& entry, const std::vector<std::string>& args);
  // Runs entry as the program whose PSP a loader has written at psp (the
  // DOS's program files): its memory and its end are the loader's, which
  // entry catches; handlers in its memory go when it returns.
  RunResult run_loaded_program(std::uint16_t psp, const ProgramEntry& entry, const std::vector<std::string>& args);
  std::uint16_t psp() const { return psp_; }
  // Who hands out programs' memory (the DOS); null: none. It must outlive
  // its use here; set_program_memory(nullptr) ends it.
  void set_program_memory(ProgramMemory* owner) { program_memory_ = owner; }
  ProgramMemory* program_memory() const { return program_memory_; }

  // --- time ---
  void set_realtime(RealtimeHost* host) {
    realtime_ = host;
    note_clock_bound();
  }
  bool realtime() const { return realtime_ != nullptr; }
  // In virtual mode a program that waits with nothing left to happen, or that
  // runs past this many virtual nanoseconds, is stopped with a MachineError.
  void set_time_limit(ns_t limit) {
    time_limit_ = limit;
    note_clock_bound();
  }
  ns_t time_limit() const { return time_limit_; }

  // Hooks for services: the DOS console, the BIOS bell.
  std::function<void(std::uint8_t)> console_out;
  std::function<void()> bell;

 private:
  void advance(ns_t cost) {
    pass(cost);
    check_interrupts();
  }
  // The time of advance, without taking the interrupts due after it.
  void pass(ns_t cost) {
    ns_t t = clock.now() + cost;
    if (t < clock.horizon()) {
      clock.pass_to(t);  // nothing due, no limit near: the usual case
    } else {
      // A seam call during which an event runs is a change: what the program
      // looked at before may read differently now.
      if (t >= clock.next_event_time()) changed();
      advance_slow(t);
    }
  }
  bool intr_asserted() const { return *intr_output_ && (!intr_asked_ || ic_->intr()); }
  // Up to when the clock may simply move on (no real time to follow, the limit not passed).
  void note_clock_bound() { clock.set_bound(realtime_ ? 0 : time_limit_ == kNever ? kNever : time_limit_ + 1); }
  void advance_slow(ns_t t);
  void changed() {
    looks_ = 0;
    look_marks_ = 0;
    looks_overflowed_ = false;
    repeats_since_ = kNever;
    hopeless_ = 0;
  }
  // The program went on after a wait: it saw what it waited for.
  void reacted() {
    if (after_wait_) wait_answered_ = true;
    after_wait_ = false;
  }
  bool waited_on(std::uintptr_t what, std::uintptr_t site) const {
    for (int i = 0; i < waited_n_; ++i)
      if (waited_[i].what == what && waited_[i].site == site) return true;
    return false;
  }
  // Whether what was looked at already since the last change (and notes it
  // when not). More distinct looks than are kept are not a repeat: a
  // program that reads many things in a row is working, not waiting.
  bool looked_before(std::uintptr_t what, std::uintptr_t site) {
    // A look whose mark is not set is surely new: no need to go through the list.
    const std::uint64_t mark = look_mark(what, site);
    if (look_marks_ & mark) {
      for (int i = 0; i < looks_; ++i)
        if (looked_[i].what == what && looked_[i].site == site) return true;
    }
    if (looks_ == kLooksKept) {
      looks_overflowed_ = true;
      return false;
    }
    look_marks_ |= mark;
    looked_[looks_++] = QuietTicks::Look{what, site};
    return false;
  }
  // One of 64 bits for a look, so that most new looks are told from the
  // ones made already without comparing.
  static std::uint64_t look_mark(std::uintptr_t what, std::uintptr_t site) {
    const std::uint64_t h = (static_cast<std::uint64_t>(what) * 0x9E3779B97F4A7C15ull) ^ site;
    return std::uint64_t{1} << ((h * 0xBF58476D1CE4E5B9ull) >> 58);
  }
  // What INT n does around its handler (serve): its time, the flags it
  // pushes (into regs.flags) and clears, and the look the handler makes,
  // named by n, the function in AH and the caller's place site.
  template <class Serve>
  void interrupt(std::uint8_t n, Regs& regs, std::uintptr_t site, Serve&& serve) {
    advance(kCostInt);
    regs.flags = flags_;
    flags_ = static_cast<std::uint16_t>(flags_ & ~(FLAG_IF | FLAG_TF));
    const std::uintptr_t outer_what = int_what_, outer_site = int_site_;
    int_what_ = kLookInt | (static_cast<std::uintptr_t>(n) << 8) | regs.ah();
    int_site_ = site;
    serve();
    int_what_ = outer_what;
    int_site_ = outer_site;
  }
  // What the handler of the quick interrupt does before it answers.
  void quick_look() {
    sti();
    poll(quick_.look_cost);
  }
  void catch_up(ns_t t);
  void find_image(std::uint16_t psp) const;
  // Runs entry as the program at psp; the native program's end goes to the
  // program memory when native.
  RunResult run_at(std::uint16_t psp, bool native, const ProgramEntry& entry, const std::vector<std::string>& args);
  void take_interrupt();
  void run_handler(std::uint32_t target, Regs& regs, int vector);
  struct Handler;
  void run_host_handler(const Handler& h, Regs& regs);
  void run_traced_handler(const Handler& h, std::uint32_t far, Regs& regs, int vector);
  bool traced_quick_interrupt(std::uint8_t n, Regs& regs, std::uintptr_t site);
  void run_other_handler(std::uint32_t target, const Handler* h, Regs& regs, int vector);

  static inline Machine* current_ = nullptr;  // read at every seam call: inline
  InterruptController* ic_ = nullptr;
  static constexpr bool kNoRequest = false;
  static constexpr bool kAskController = true;
  const bool* intr_output_ = &kNoRequest;  // the controller's INTR flag, or one of the two above
  bool intr_asked_ = false;                // the controller keeps no flag: intr() is asked
  GuestCpu* cpu_ = nullptr;
  Trace* trace_ = nullptr;
  std::vector<std::function<void(GuestCpu*)>> cpu_listeners_;
  bool guest_owns_interrupts_ = false;
  std::uint64_t handler_generation_ = 0;
  std::uint16_t flags_ = FLAG_FIXED | FLAG_IF;
  static constexpr int kLooksKept = 16;
  // The looks kept, and (below) those of the last wait: two lists that
  // change places when a wait begins, which forgets the looks at once.
  QuietTicks::Look looks_a_[kLooksKept] = {};
  QuietTicks::Look looks_b_[kLooksKept] = {};
  QuietTicks::Look* looked_ = looks_a_;
  int looks_ = 0;
  std::uint64_t look_marks_ = 0;  // look_mark of every look kept
  bool looks_overflowed_ = false;
  ns_t repeats_since_ = kNever;  // since when only looks made before were made
  bool idle_skip_ = true;
  // The looks of the last wait, while the program has not yet shown whether
  // its event was what it waited for; and whether it was.
  QuietTicks::Look* waited_ = looks_b_;
  int waited_n_ = 0;
  bool after_wait_ = false;
  bool wait_answered_ = false;
  // What and where the software interrupt being served looks, written one
  // at a time as a call is entered and read just after. They lie apart, so
  // that no wider load reads both at once: it would have to wait until
  // both stores reached the cache, where loads of the same size as the
  // stores take their values from the stores at once.
  std::uintptr_t int_what_ = kLookInt;
  QuickInt quick_;
  std::uintptr_t int_site_ = 0;
  bool guest_looks_ = false;  // the handler being served was called from guest code
  std::uintptr_t call_site_ = 0;
  QuietTicks quiet_ticks_;
  GuestWait guest_wait_;
  std::uint64_t others_ = 0;  // interrupts other than ticks taken, and the guest's port accesses
  // Names the set of looks kept: the loop that made them.
  std::uint64_t looks_key() const;
  // Rounds of a wait with nothing left that could ever end it.
  static constexpr int kHopelessRounds = 16;
  int hopeless_ = 0;
  int depth_ = 0;  // handlers entered and not yet returned from
  std::uint32_t guest_caller_ = 0;
  bool keep_flags_ = false;  // the innermost one returns with RETF 2
  struct Handler {
    // Held apart so it never moves: a running handler may remove itself,
    // and is then kept (retired_) until no handler runs.
    std::unique_ptr<const HostHandler> fn;
    std::string name;
    const void* identity = nullptr;
    DirectHandler direct = nullptr;  // runs in place of fn when set
    bool step = false;               // a host step of a ROM routine
  };
  // The handler at far, null when there is none: looked up through a small
  // direct-mapped table of the addresses called lately, refilled from the
  // map whenever the set of handlers changes.
  const Handler* find_handler(std::uint32_t far) const {
    const Recent& r = recent_[recent_slot(far)];
    if (r.far == far && r.generation == handler_generation_) return r.handler;
    return find_handler_slow(far);
  }
  const Handler* find_handler_slow(std::uint32_t far) const;
  static std::size_t recent_slot(std::uint32_t far) { return ((far >> 4) ^ (far >> 16)) & (kRecent - 1); }
  void handlers_changed();
  // Forgets every handler frame (a program starts or has ended).
  void end_frames();
  struct Recent {
    std::uint32_t far = 0;
    std::uint64_t generation = ~std::uint64_t{0};
    const Handler* handler = nullptr;
  };
  static constexpr std::size_t kRecent = 64;
  mutable Recent recent_[kRecent];
  std::vector<std::unique_ptr<const HostHandler>> retired_;
  int running_ = 0;  // host handlers running now, nested
  struct Running {
    explicit Running(Machine& machine) : m(machine) { ++m.running_; }
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Machine& m;
  };
  struct IdentityKey {
    const void* identity;
    std::uint16_t seg;
    bool operator==(const IdentityKey& o) const { return identity == o.identity && seg == o.seg; }
  };
  struct IdentityHash {
    std::size_t operator()(const IdentityKey& k) const {
      return std::hash<const void*>()(k.identity) ^ (static_cast<std::size_t>(k.seg) << 1);
    }
  };
  std::unordered_map<std::uint32_t, Handler> handlers_;
  std::unordered_map<IdentityKey, std::uint32_t, IdentityHash> identities_;
  std::unordered_map<std::uint16_t, ProgramImage> images_;
  mutable int image_psp_ = -1;
  mutable const ProgramImage* image_found_ = nullptr;
  std::unordered_map<std::uint16_t, std::uint16_t> next_offset_;
  std::uint16_t psp_ = 0;
  ProgramMemory* program_memory_ = nullptr;
  RealtimeHost* realtime_ = nullptr;
  ns_t time_limit_ = kNever;
  int realtime_counter_ = 0;
};

}  // namespace mach
