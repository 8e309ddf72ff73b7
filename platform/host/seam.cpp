// The seam on the host: every call reaches the machine the program runs in.
#include <cstddef>
#include <type_traits>
#include <cstdio>
#include <cstring>

#include "machine/core/machine.h"
#include "platform/dos.h"
#include "platform/intshared.h"
#include "platform/qbint.h"

using mach::Machine;
using mach::Regs;

namespace {

Machine& cpu() {
  Machine* m = Machine::current();
  if (!m) {
    std::fprintf(stderr, "platform call made outside any emulated machine\n");
    std::abort();
  }
  return *m;
}

// A program's interrupt handler sees the machine's register file itself:
// INTREGS is Regs as the C programs declare it, field for field.
static_assert(sizeof(INTREGS) == sizeof(Regs), "INTREGS and mach::Regs differ in size");
static_assert(std::is_trivially_copyable<Regs>::value, "mach::Regs is copied as bytes");
#define SAME_FIELD(f) static_assert(offsetof(INTREGS, f) == offsetof(Regs, f), "INTREGS and mach::Regs differ at " #f)
SAME_FIELD(ax);
SAME_FIELD(bx);
SAME_FIELD(cx);
SAME_FIELD(dx);
SAME_FIELD(si);
SAME_FIELD(di);
SAME_FIELD(bp);
SAME_FIELD(ds);
SAME_FIELD(es);
SAME_FIELD(flags);
#undef SAME_FIELD
INTREGS to_intregs(const Regs& r) {
  INTREGS ir;
  std::memcpy(&ir, &r, sizeof ir);
  return ir;
}
Regs to_regs(const INTREGS& r) {
  Regs x;
  std::memcpy(static_cast<void*>(&x), &r, sizeof x);
  return x;
}

word code_segment(Machine& m) { return static_cast<word>(m.psp() + 0x10); }

// Where the program stands when it calls the seam function this is used in:
// the return address and the stack position of the call. A wait loop looks
// again from the same place; the same status read made elsewhere (another
// function, another depth) is a different look.
#define CALL_SITE()                                                \
  (reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) ^ \
   (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) << 16))

// A seam function that uses CALL_SITE is never inlined: inlined into the
// program, its return address would be that of the program's function, and
// every look that function makes would be one and the same (link-time
// optimization inlines across files).
#define SITED __attribute__((noinline))

// A look from the seam function this is used in (see Machine::poll); one
// made with interrupts disabled only takes its time, without working out
// the caller's place first (which poll would do before it finds that out).
#define LOOK_FROM(m, cost, what, site) \
  do {                                 \
    if ((m).looks_kept())              \
      (m).poll(cost, what, site);      \
    else                               \
      (m).spend_disabled(cost);        \
  } while (0)
#define LOOK(m, cost, what) LOOK_FROM(m, cost, what, CALL_SITE())

}  // namespace

SITED byte inportb(word port) {
  Machine& m = cpu();
  LOOK(m, Machine::kCostPortIo, Machine::kLookPort | port);
  return m.io.in8(port);
}
void outportb(word port, byte value) {
  Machine& m = cpu();
  m.step(Machine::kCostPortIo);
  m.io.out8(port, value);
  m.check_interrupts();
}
SITED word inport(word port) {
  Machine& m = cpu();
  LOOK(m, Machine::kCostPortIo, Machine::kLookPort | port);
  return m.io.in16(port);
}
void outport(word port, word value) {
  Machine& m = cpu();
  m.step(Machine::kCostPortIo);
  m.io.out16(port, value);
  m.check_interrupts();
}
void disable(void) {
  Machine& m = cpu();
  m.cli();
  m.spend_disabled(Machine::kCostFlag);
}
void enable(void) {
  Machine& m = cpu();
  m.sti();
  m.spend(Machine::kCostFlag);
}

SITED byte peekb(word seg, word off) {
  Machine& m = cpu();
  LOOK(m, Machine::kCostMemory, Machine::kLookMemory | mach::linear(seg, off));
  return m.mem.read8(seg, off);
}
void pokeb(word seg, word off, byte value) {
  Machine& m = cpu();
  m.step(Machine::kCostMemory);
  m.mem.write8(seg, off, value);
}
SITED word peek(word seg, word off) {
  Machine& m = cpu();
  LOOK(m, Machine::kCostMemory, Machine::kLookMemory | mach::linear(seg, off));
  return m.mem.read16(seg, off);
}
void poke(word seg, word off, word value) {
  Machine& m = cpu();
  m.step(Machine::kCostMemory);
  m.mem.write16(seg, off, value);
}
void farread(void* dst, word seg, word off, unsigned n) {
  Machine& m = cpu();
  m.step(Machine::kCostMemory * (1 + n / 16));
  auto* d = static_cast<unsigned char*>(dst);
  for (unsigned i = 0; i < n; ++i) d[i] = m.mem.read8(seg, static_cast<word>(off + i));
}
void farwrite(word seg, word off, const void* src, unsigned n) {
  Machine& m = cpu();
  m.step(Machine::kCostMemory * (1 + n / 16));
  auto* s = static_cast<const unsigned char*>(src);
  for (unsigned i = 0; i < n; ++i) m.mem.write8(seg, static_cast<word>(off + i), s[i]);
}
void farmove(word dstseg, word dstoff, word srcseg, word srcoff, unsigned n) {
  Machine& m = cpu();
  m.step(Machine::kCostMemory * (1 + n / 16));
  std::uint32_t d = mach::linear(dstseg, dstoff), s = mach::linear(srcseg, srcoff);
  if (d < s) {
    for (unsigned i = 0; i < n; ++i) m.mem.write8(d + i, m.mem.read8(s + i));
  } else {
    for (unsigned i = n; i-- > 0;) m.mem.write8(d + i, m.mem.read8(s + i));
  }
}

SITED int int86x(int intno, union REGS* in, union REGS* out, struct SREGS* s) {
  Machine& m = cpu();
  Regs r;
  r.ax = in->x.ax;
  r.bx = in->x.bx;
  r.cx = in->x.cx;
  r.dx = in->x.dx;
  r.si = in->x.si;
  r.di = in->x.di;
  r.ds = s->ds;
  r.es = s->es;
  m.set_call_site(CALL_SITE());
  m.software_interrupt(static_cast<std::uint8_t>(intno), r);
  out->x.ax = r.ax;
  out->x.bx = r.bx;
  out->x.cx = r.cx;
  out->x.dx = r.dx;
  out->x.si = r.si;
  out->x.di = r.di;
  out->x.flags = r.flags;
  out->x.cflag = r.flags & mach::FLAG_CF;
  s->ds = r.ds;
  s->es = r.es;
  return out->x.ax;
}

void segread(struct SREGS* s) {
  Machine& m = cpu();
  word ds = static_cast<word>(getss());
  s->cs = code_segment(m);
  s->ds = ds;
  s->ss = ds;
  s->es = m.psp();
}

int int86(int intno, union REGS* in, union REGS* out) {
  struct SREGS s;
  segread(&s);
  return int86x(intno, in, out, &s);
}

void CallInterruptX(int intnum, const RegTypeX* in, RegTypeX* out) {
  Machine& m = cpu();
  struct SREGS s;
  segread(&s);
  Regs r;
  r.ax = static_cast<word>(in->ax);
  r.bx = static_cast<word>(in->bx);
  r.cx = static_cast<word>(in->cx);
  r.dx = static_cast<word>(in->dx);
  r.bp = static_cast<word>(in->bp);
  r.si = static_cast<word>(in->si);
  r.di = static_cast<word>(in->di);
  r.ds = static_cast<word>(in->ds) == 0xFFFF ? s.ds : static_cast<word>(in->ds);
  r.es = static_cast<word>(in->es) == 0xFFFF ? s.es : static_cast<word>(in->es);
  // The arithmetic flags come from the block; the interrupt flag stays as it is.
  m.set_flags(
      static_cast<word>((m.flags() & mach::FLAG_IF) | (static_cast<word>(in->flags) & ~mach::FLAG_IF & 0x0FD5)));
  m.software_interrupt(static_cast<std::uint8_t>(intnum), r);
  out->ax = static_cast<short>(r.ax);
  out->bx = static_cast<short>(r.bx);
  out->cx = static_cast<short>(r.cx);
  out->dx = static_cast<short>(r.dx);
  out->bp = static_cast<short>(r.bp);
  out->si = static_cast<short>(r.si);
  out->di = static_cast<short>(r.di);
  out->flags = static_cast<short>(r.flags);
  out->ds = static_cast<short>(r.ds);
  out->es = static_cast<short>(r.es);
}

void CallInterrupt(int intnum, const RegType* in, RegType* out) {
  RegTypeX x{in->ax, in->bx, in->cx, in->dx, in->bp, in->si, in->di, in->flags, -1, -1};
  RegTypeX y{};
  CallInterruptX(intnum, &x, &y);
  *out = RegType{y.ax, y.bx, y.cx, y.dx, y.bp, y.si, y.di, y.flags};
}

namespace {
// A program's handler runs on INTREGS, a copy of the machine's registers.
void run_isr(isr_t fn, Regs& r) {
  INTREGS ir = to_intregs(r);
  fn(&ir);
  r = to_regs(ir);
}
}  // namespace

farptr isr_address(isr_t fn) {
  Machine& m = cpu();
  auto make = [fn]() -> mach::HostHandler { return [fn](Regs& r) { run_isr(fn, r); }; };
  // Called straight, with the handler's own address as its identity.
  auto direct = [](const void* identity, Regs& r) { run_isr(reinterpret_cast<isr_t>(const_cast<void*>(identity)), r); };
  return m.handler_for(reinterpret_cast<const void*>(fn), code_segment(m), make, "program handler", direct);
}

void chainintr(farptr target, INTREGS* r) {
  Machine& m = cpu();
  Regs x = to_regs(*r);
  m.call_far_interrupt(static_cast<std::uint32_t>(target), x);
  *r = to_intregs(x);
}

void retf2(void) { cpu().return_keeping_flags(); }

word getflags(void) { return cpu().flags(); }

void setcarry(int on) {
  Machine& m = cpu();
  m.set_flags(static_cast<word>(on ? m.flags() | mach::FLAG_CF : m.flags() & ~mach::FLAG_CF));
}

farptr getvect(int intno) {
  union REGS r;
  struct SREGS s;
  segread(&s);
  std::memset(&r, 0, sizeof r);
  r.h.ah = 0x35;
  r.h.al = static_cast<byte>(intno);
  int86x(0x21, &r, &r, &s);
  return MK_FP(s.es, r.x.bx);
}

void setvect(int intno, farptr handler) {
  union REGS r;
  struct SREGS s;
  segread(&s);
  std::memset(&r, 0, sizeof r);
  r.h.ah = 0x25;
  r.h.al = static_cast<byte>(intno);
  r.x.dx = FP_OFF(handler);
  s.ds = FP_SEG(handler);
  int86x(0x21, &r, &r, &s);
}

void dos_exit(int code) {
  std::fflush(stdout);
  union REGS r;
  std::memset(&r, 0, sizeof r);
  r.h.ah = 0x4C;
  r.h.al = static_cast<byte>(code);
  int86(0x21, &r, &r);
  std::abort();  // not reached: DOS does not return from terminate
}

void keep(byte status, word paragraphs) {
  std::fflush(stdout);
  union REGS r;
  std::memset(&r, 0, sizeof r);
  r.h.ah = 0x31;
  r.h.al = status;
  r.x.dx = paragraphs;
  int86(0x21, &r, &r);
  std::abort();
}

void delay(unsigned ms) {
  Machine& m = cpu();
  m.idle_until(m.clock.now() + static_cast<mach::ns_t>(ms) * mach::kNsPerMs);
}

void setimage(const PROGIMAGE* image) {
  Machine& m = cpu();
  m.set_image(m.psp(), Machine::ProgramImage{image->code, image->data, image->bss, image->heap, image->stack});
}

word getpsp(void) { return cpu().psp(); }

namespace {
word paras(unsigned bytes) { return static_cast<word>((bytes + 15) / 16); }
}  // namespace

// Small-model layout: PSP, code, then one data segment (data, zero-filled
// data, heap, stack) that SS addresses, with the stack at its top.
word getss(void) {
  Machine& m = cpu();
  const Machine::ProgramImage* im = m.image(m.psp());
  unsigned code = im ? im->code : 0;
  return static_cast<word>(m.psp() + 0x10 + paras(code));
}

word getsp(void) {
  Machine& m = cpu();
  const Machine::ProgramImage* im = m.image(m.psp());
  if (!im) return 0xFFFE;
  return static_cast<word>(im->data + im->bss + im->heap + im->stack);
}

SITED int bioskey(int cmd) {
  if (cmd == 1) {
    // The keyboard check, as INT 16h makes it (see Machine::quick_interrupt).
    Machine& m = cpu();
    Regs q;
    q.ax = 0x0100;
    // The segment registers are the caller's only for the trace to record:
    // the check itself answers in AX and the flags.
    if (m.trace()) {
      q.ds = static_cast<word>(getss());
      q.es = m.psp();
    }
    if (m.quick_interrupt(0x16, q, CALL_SITE())) return (q.flags & mach::FLAG_ZF) ? 0 : q.ax;
  }
  union REGS r;
  std::memset(&r, 0, sizeof r);
  r.h.ah = static_cast<byte>(cmd);
  int86(0x16, &r, &r);
  if (cmd == 1) return (r.x.flags & mach::FLAG_ZF) ? 0 : r.x.ax;
  if (cmd == 2) return r.h.al;
  return r.x.ax;
}

SITED void intshared_poll(void) {
  Machine& m = cpu();
  LOOK(m, Machine::kCostMemory, Machine::kLookShared);
}

// A read of a shared variable names the variable and the place in the
// program that reads it: the read is inlined there, and names the place
// itself where it can (so that this function may be inlined as well).
#if defined(__x86_64__)
#define READ_SITED
#define READ_SITE(site) (site)
#else
#define READ_SITED SITED
#define READ_SITE(site) CALL_SITE()
#endif
READ_SITED void intshared_read(const volatile void* v, unsigned long site) {
  Machine& m = cpu();
  LOOK_FROM(m, Machine::kCostMemory, Machine::kLookShared | reinterpret_cast<std::uintptr_t>(v), READ_SITE(site));
}

void intshared_written(const volatile void* v) {
  if (Machine* m = Machine::current()) m->shared_written(reinterpret_cast<std::uintptr_t>(v));
}
