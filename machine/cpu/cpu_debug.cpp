// The CPU core's side of a debugger: debug points as emulator hooks that
// exist only while a point is set, and the stops they make.
#include <unicorn/unicorn.h>

#include "machine/cpu/cpu_core.h"

namespace mach {
namespace {

constexpr std::uint32_t kRealMask = kMemorySize - 1;  // addresses at and above 1 MiB wrap
constexpr std::uint32_t kWrapped = 0x10000;           // the 64 KiB the emulator also maps above 1 MiB

}  // namespace

void CpuCore::set_breakpoint(std::uint32_t address, bool on) {
  address &= kRealMask;
  if (on) {
    debug_.breakpoints.insert(address);
  } else {
    auto it = debug_.breakpoints.find(address);
    if (it != debug_.breakpoints.end()) debug_.breakpoints.erase(it);
  }
  debug_.hooks_stale = true;
}

bool CpuCore::set_watchpoint(std::uint32_t address, std::uint32_t len, WatchKind kind, bool on) {
  address &= kRealMask;
  auto& w = debug_.watches;
  debug_.hooks_stale = true;
  if (on) {
    w.push_back(CpuDebugState::Watch{address, len == 0 ? 1 : len, kind});
    return true;
  }
  for (auto it = w.begin(); it != w.end(); ++it) {
    if (it->addr == address && it->kind == kind && (it->len == len || len == 0)) {
      w.erase(it);
      return true;
    }
  }
  return false;
}

void CpuCore::set_stepping(bool on) {
  debug_.stepping = on;
  debug_.hooks_stale = true;
}

void CpuCore::clear_debug_points() {
  debug_.breakpoints.clear();
  debug_.watches.clear();
  debug_.stepping = false;
  debug_.hooks_stale = true;
  debug_sync_hooks();
}

// The hooks as the points now ask: one on every instruction while any point
// is set, one per watched range (twice where the range also lies in the
// wrapped 64 KiB above 1 MiB). Translations made before are dropped, since
// the emulator builds a hook's calls into the code it translates.
void CpuCore::debug_sync_hooks() {
  if (!debug_.hooks_stale) return;
  debug_.hooks_stale = false;
  bool changed = false;
  for (std::size_t h : debug_.mem_hooks) uc_hook_del(uc_, static_cast<uc_hook>(h));
  changed = changed || !debug_.mem_hooks.empty();
  debug_.mem_hooks.clear();
  for (const CpuDebugState::Watch& w : debug_.watches) {
    int types = w.kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                : w.kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                            : UC_HOOK_MEM_WRITE | UC_HOOK_MEM_READ;
    for (std::uint32_t base : {0u, kMemorySize}) {
      if (base != 0 && w.addr >= kWrapped) break;
      uc_hook h = 0;
      if (uc_hook_add(uc_, &h, types, reinterpret_cast<void*>(&CpuCore::on_debug_mem), this, base + w.addr,
                      base + w.addr + w.len - 1) != UC_ERR_OK)
        machine_error("the CPU core could not set a watchpoint at %05X", w.addr);
      debug_.mem_hooks.push_back(h);
    }
    changed = true;
  }
  const bool want_code = debug_.stepping || !debug_.breakpoints.empty() || !debug_.watches.empty();
  if (want_code && !debug_.code_hook) {
    uc_hook h = 0;
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuCore::on_debug_code), this, 1, 0) != UC_ERR_OK)
      machine_error("the CPU core could not set its debug hook");
    debug_.code_hook = h;
    changed = true;
  } else if (!want_code && debug_.code_hook) {
    uc_hook_del(uc_, static_cast<uc_hook>(debug_.code_hook));
    debug_.code_hook = 0;
    changed = true;
  }
  if (changed) forget_code();
}

void CpuCore::on_debug_mem(uc_struct*, int type, std::uint64_t addr, int, std::int64_t, void* self) {
  CpuDebugState& d = static_cast<CpuCore*>(self)->debug_;
  if (d.watch_hit) return;
  const std::uint32_t a = static_cast<std::uint32_t>(addr) & kRealMask;
  const bool write = type == UC_MEM_WRITE;
  for (const CpuDebugState::Watch& w : d.watches) {
    if (a < w.addr || a >= w.addr + w.len) continue;
    if ((w.kind == WatchKind::Write && !write) || (w.kind == WatchKind::Read && write)) continue;
    d.watch_hit = true;
    d.watch_addr = w.addr;
    d.watch_kind = w.kind;
    return;
  }
}

void CpuCore::on_debug_code(uc_struct*, std::uint64_t addr, std::uint32_t, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  if (c->stop_ != Stop::None) return;
  CpuDebugState& d = c->debug_;
  // Which instruction of its block this is: a block's start is a new time.
  if (static_cast<ns_t>(c->sums_.start) != d.block_seen) {
    d.block_seen = static_cast<ns_t>(c->sums_.start);
    d.index = 0;
    d.block_addr = static_cast<std::uint32_t>(addr);
  } else {
    ++d.index;
  }
  const std::uint32_t a = static_cast<std::uint32_t>(addr) & kRealMask;
  if (d.hold && c->debug_held(a, c->live_reg(UC_X86_REG_SP))) return;
  DebugStop::Why why;
  if (d.watch_hit) {
    why = DebugStop::Watch;
  } else if (d.stepping && d.moved) {
    why = DebugStop::Step;
  } else if (d.breakpoints.count(a) && (d.moved || a != d.resume_at)) {
    why = DebugStop::Breakpoint;
  } else {
    d.moved = true;
    return;
  }
  d.pending = true;
  d.pending_why = why;
  // The block hook counted the whole block, and charged its time, when it
  // began: what is left of it runs again as a block of its own.
  c->stopped_inside_block(d.block_addr, d.index, &d.stopped_time, &d.unrun);
  c->stop(Stop::Debug, static_cast<std::uint32_t>(addr));
}

// A hardware interrupt about to be dispatched while a step is asked for.
void CpuCore::debug_interrupt_taken() {
  if (debug_.hold) return;  // one already taken: its frame is the one to come back to
  debug_.hold = true;
  debug_.hold_at = linear(regs().cs, regs().ip);
  debug_.hold_sp = regs().sp;
}

// Whether a step is held at a (inside an interrupt taken during it); the
// hold ends where the interrupt returns to.
bool CpuCore::debug_held(std::uint32_t a, std::uint16_t sp) {
  if (a == debug_.hold_at && sp == debug_.hold_sp) {
    debug_.hold = false;
    return false;
  }
  // Breakpoints inside still stop.
  return !debug_.breakpoints.count(a);
}

bool CpuCore::debug_break(std::uint32_t addr) {
  if (!debugger_) {
    break_requested_ = false;
    return false;
  }
  debug_.unrun = 0;
  stop(Stop::Debug, addr);
  return true;
}

// At the top of the run loop, before the guest goes on at begin.
bool CpuCore::debug_check(std::uint32_t begin) {
  CpuDebugState& d = debug_;
  const std::uint32_t a = begin & kRealMask;
  const bool held = d.hold && debug_held(a, regs().sp);
  DebugStop stop;
  if (break_requested_) {
    break_requested_ = false;
    stop.why = DebugStop::Break;
  } else if (d.watch_hit) {
    stop.why = DebugStop::Watch;
  } else if (d.pending) {
    stop.why = d.pending_why;
  } else if (d.stepping && d.moved && !held) {
    stop.why = DebugStop::Step;
  } else if (d.breakpoints.count(a) && (d.moved || a != d.resume_at)) {
    stop.why = DebugStop::Breakpoint;
  } else {
    d.pending = false;
    debug_sync_hooks();
    return false;
  }
  if (stop.why == DebugStop::Watch) {
    stop.address = d.watch_addr;
    stop.watch = d.watch_kind;
  }
  debug_stop(stop);
  return true;
}

void CpuCore::debug_stop(DebugStop stop) {
  // The clock stands at the guest's time while it is stopped (after a
  // fault, where it stopped: the fault may be the time limit).
  if (stop.why != DebugStop::Fault) m_.pass_time(now());
  debugger_->stopped(*this, stop);
  debug_resumed();
}

void CpuCore::debug_resumed() {
  CpuDebugState& d = debug_;
  d.pending = false;
  d.hold = false;
  d.watch_hit = false;
  d.moved = false;
  d.resume_at = linear(regs().cs, regs().ip);
  d.block_seen = -1;
  debug_sync_hooks();
  catch_up(m_.clock.now());
}

GuestRegs CpuCore::debug_run() {
  DebugStop start;
  start.why = DebugStop::Start;
  debug_stop(start);
  try {
    loop(0);
  } catch (const ProgramEnd& end) {
    DebugStop e;
    e.why = DebugStop::End;
    e.code = end.code & 0xFF;
    debug_stop(e);
    throw;
  } catch (const MachineError& err) {
    DebugStop f;
    f.why = DebugStop::Fault;
    f.message = err.what();
    debug_stop(f);
    throw;
  }
  return read_regs();
}

}  // namespace mach
