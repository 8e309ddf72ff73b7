// The code the translator puts before each block's hook, for the CPU core:
// the block's time and count added to the core's sums (BlockSums) by the
// translated code itself, and the hook called only when the block's cell
// says it must look (BlockCosts::gate) or when the next event is due. The
// emitter is Unicorn 2.0.1's own code generator, reached through its
// internal functions (all of them looked up by name, with the same check of
// the library's version as the other replacements, cpu_interpose.cpp).
//
// Unicorn 2.0.1 compiles a block hook (when it is the only one) as three
// constants, the block's size (0xF8F8F8F8, put right at the end of the
// translation), its address and the engine, then the hook's data, then the
// call; the exit check of the block follows, which begins with a new label.
// The constant of the hook's data is where the core's count goes: the code
// reads and adds, and branches past the call to the label put right before
// that new label. The three constants are made again after the branch (a
// value the code made before a branch is gone after it), the size read back
// from the cell, where the code stores it before the branch.
#include <cstddef>
#include <cstdint>

#include "machine/cpu/cpu_interpose.h"
#include "machine/cpu/cpu_libs.h"

namespace {

// The code generator's operations used here, as Unicorn 2.0.1 numbers them.
enum Op : int {
  kSetLabel = 1,
  kMoviI64 = 64,
  kLdI32 = 13,
  kStI32 = 16,
  kLdI64 = 73,
  kStI64 = 77,
  kAddI64 = 78,
};
enum Cond : int { kNe = 9, kLtu = 4 };
constexpr int kTypeI64 = 1;
constexpr std::uint32_t kSizePlaceholder = 0xF8F8F8F8u;

using Arg = std::uintptr_t;  // an operation's argument: a value's place, a number or a label
using Val = std::intptr_t;   // a value as the generator's functions take it: its place less the context

struct Generator {
  void* (*const_i32)(void*, std::int32_t);
  void* (*const_i64)(void*, std::int64_t);
  void* (*temp_new)(void*, int, bool);
  void (*temp_free)(void*, void*);
  void (*op1)(void*, int, Arg);
  void (*op2)(void*, int, Arg, Arg);
  void (*op3)(void*, int, Arg, Arg, Arg);
  void (*movcond)(void*, int, Val, Val, Val, Val, Val);
  void (*brcond)(void*, int, Val, Val, void*);
  void* (*new_label)(void*);
  bool complete = false;
};

template <typename F>
void find(F*& f, const char* name, bool& ok) {
  f = reinterpret_cast<F*>(mach::cpu_library_symbol(name));
  ok = ok && f;
}

const Generator& generator() {
  static const Generator g = [] {
    Generator x{};
    bool ok = true;
    find(x.const_i32, "tcg_const_i32_x86_64", ok);
    find(x.const_i64, "tcg_const_i64_x86_64", ok);
    find(x.temp_new, "tcg_temp_new_internal_x86_64", ok);
    find(x.temp_free, "tcg_temp_free_internal_x86_64", ok);
    find(x.op1, "tcg_gen_op1_x86_64", ok);
    find(x.op2, "tcg_gen_op2_x86_64", ok);
    find(x.op3, "tcg_gen_op3_x86_64", ok);
    find(x.movcond, "tcg_gen_movcond_i64_x86_64", ok);
    find(x.brcond, "tcg_gen_brcond_i64_x86_64", ok);
    find(x.new_label, "gen_new_label_x86_64", ok);
    x.complete = ok && mach::cpu_interposition_expected();
    return x;
  }();
  return g;
}

// The hook's three constants of the block being translated, as they are made.
struct HookConstants {
  int seen = 0;  // 1: the size; 2 and 3: the address and the engine
  Val value[3] = {};
  std::int64_t number[3] = {};
};
thread_local HookConstants t_hook;
thread_local void* t_label = nullptr;  // to be put before the next new label

// Emits the count of the block before its hook; false when it cannot.
bool emit_count(void* tcg, const Generator& g, const mach::BlockCount& b) {
  auto at = [tcg](Val v) { return reinterpret_cast<Arg>(tcg) + static_cast<Arg>(v); };
  auto temp = [&] { return reinterpret_cast<Val>(g.temp_new(tcg, kTypeI64, false)) - reinterpret_cast<Val>(tcg); };
  auto constant = [&](std::uint64_t n) {
    return reinterpret_cast<Val>(g.const_i64(tcg, static_cast<std::int64_t>(n)));
  };
  // A load or a store of v at base + off.
  auto load = [&](int op, Val v, Val base, std::size_t off) { g.op3(tcg, op, at(v), at(base), off); };
  auto& store = load;
  auto add = [&](Val r, Val a, Val c) { g.op3(tcg, kAddI64, at(r), at(a), at(c)); };
  using S = mach::BlockSums;
  using C = mach::BlockCosts;

  const Val sums = constant(reinterpret_cast<std::uintptr_t>(b.sums));
  const Val cell = constant(reinterpret_cast<std::uintptr_t>(b.costs));
  const Val next = temp(), taken = temp(), entry = temp(), arrival = temp(), fine = temp(), start = temp(),
            end = temp(), v = temp(), executed = temp(), gate = temp(), stop = temp();
  // What the sums were, for the hook when it is called.
  const struct {
    Val value;
    std::size_t now, was;
  } kept[] = {{fine, offsetof(S, fine), offsetof(S, was_fine)},
              {next, offsetof(S, next), offsetof(S, was_next)},
              {taken, offsetof(S, taken), offsetof(S, was_taken)},
              {executed, offsetof(S, executed), offsetof(S, was_executed)}};
  for (const auto& k : kept) load(kLdI64, k.value, sums, k.now);
  for (const auto& k : kept) store(kStI64, k.value, sums, k.was);
  store(kStI32, t_hook.value[0], cell, offsetof(C, size));
  // The last block's transfer, taken, and the arrival here.
  load(kLdI64, entry, cell, offsetof(C, entry));
  add(entry, entry, taken);
  const Val here = constant(b.pc), zero = constant(0);
  g.movcond(tcg, kNe, arrival, next, here, entry, zero);
  add(start, fine, arrival);
  load(kLdI64, v, cell, offsetof(C, run));
  add(end, start, v);
  store(kStI64, end, sums, offsetof(S, fine));
  store(kStI64, start, sums, offsetof(S, start));
  load(kLdI64, v, cell, offsetof(C, end));
  store(kStI64, v, sums, offsetof(S, next));
  load(kLdI64, v, cell, offsetof(C, taken));
  store(kStI64, v, sums, offsetof(S, taken));
  load(kLdI64, v, cell, offsetof(C, count));
  add(executed, executed, v);
  store(kStI64, executed, sums, offsetof(S, executed));
  // The hook only when the cell says so or something is due.
  load(kLdI64, gate, cell, offsetof(C, gate));
  add(gate, gate, start);
  load(kLdI64, stop, sums, offsetof(S, stop));
  void* past = g.new_label(tcg);
  g.brcond(tcg, kLtu, gate, stop, past);
  for (Val t : {next, taken, entry, arrival, fine, start, end, v, executed, gate, stop, sums, cell, here, zero})
    g.temp_free(tcg, reinterpret_cast<void*>(at(t)));
  // The hook's constants again: its size from the cell.
  const Val cell2 = constant(reinterpret_cast<std::uintptr_t>(b.costs));
  g.op3(tcg, kLdI32, at(t_hook.value[0]), at(cell2), offsetof(C, size));
  g.temp_free(tcg, reinterpret_cast<void*>(at(cell2)));
  g.op2(tcg, kMoviI64, at(t_hook.value[1]), static_cast<Arg>(t_hook.number[1]));
  g.op2(tcg, kMoviI64, at(t_hook.value[2]), static_cast<Arg>(t_hook.number[2]));
  t_label = past;
  return true;
}

}  // namespace

extern "C" {

void* tcg_const_i32_x86_64(void* tcg, std::int32_t value) {
  const Generator& g = generator();
  void* v = g.const_i32 ? g.const_i32(tcg, value) : nullptr;
  if (mach::translation_check() && static_cast<std::uint32_t>(value) == kSizePlaceholder) {
    t_hook = HookConstants{};
    t_hook.seen = 1;
    t_hook.value[0] = reinterpret_cast<Val>(v);
  }
  return v;
}

void* tcg_const_i64_x86_64(void* tcg, std::int64_t value) {
  const Generator& g = generator();
  mach::CodeCheck* const check = mach::translation_check();
  if (check && t_hook.seen >= 1 && t_hook.seen <= 2) {
    void* v = g.const_i64(tcg, value);
    t_hook.value[t_hook.seen] = reinterpret_cast<Val>(v);
    t_hook.number[t_hook.seen] = value;
    ++t_hook.seen;
    return v;
  }
  if (check) {
    mach::BlockCount b;
    const std::uint64_t was = static_cast<std::uint64_t>(value);
    const std::uint64_t now = check->code_constant(was, g.complete && t_hook.seen == 3 ? &b : nullptr);
    if (now != was && g.complete && t_hook.seen == 3 && b.costs && emit_count(tcg, g, b)) b.costs->counted = 1;
    t_hook.seen = 0;
    value = static_cast<std::int64_t>(now);
  }
  return g.const_i64(tcg, value);
}

void* gen_new_label_x86_64(void* tcg) {
  const Generator& g = generator();
  if (void* past = t_label) {
    t_label = nullptr;
    // The label's first word: present (bit 0), and its count of references.
    auto* word = static_cast<std::uint32_t*>(past);
    *word |= 1u;
    g.op1(tcg, kSetLabel, reinterpret_cast<Arg>(past));
  }
  return g.new_label(tcg);
}

}  // extern "C"
