// The code the translator puts before each block's hook, for the CPU core
// (part of the CPU library, libboardkit-cpu.so): the block's time and count
// added to the core's sums (BlockSums) by the translated code itself, and
// the hook called only when the block's cell says it must look
// (BlockCosts::gate) or when the next event is due. The emitter is Unicorn
// 2.0.1's own code generator, called through its internal functions, which
// the library links; three of them are replaced here (cpu_interposed.def),
// behind the same check of the library's version as the other replacements
// (cpu_interpose.cpp): with another version they only hand the call on.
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

#include "machine/cpu/cpu_libs.h"
#include "machine/cpu/cpu_library_inside.h"

extern "C" {
// The code generator's functions that are not replaced, as Unicorn 2.0.1
// declares them: values are their places less the context's address
// (TCGv_i64), temporaries their places (TCGTemp*).
void* tcg_temp_new_internal_x86_64(void* tcg, int type, bool local);
void tcg_temp_free_internal_x86_64(void* tcg, void* temp);
void tcg_gen_op1_x86_64(void* tcg, int op, std::uintptr_t a1);
void tcg_gen_op2_x86_64(void* tcg, int op, std::uintptr_t a1, std::uintptr_t a2);
void tcg_gen_op3_x86_64(void* tcg, int op, std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3);
void tcg_gen_movcond_i64_x86_64(void* tcg, int cond, std::intptr_t ret, std::intptr_t c1, std::intptr_t c2,
                                std::intptr_t v1, std::intptr_t v2);
void tcg_gen_brcond_i64_x86_64(void* tcg, int cond, std::intptr_t a1, std::intptr_t a2, void* label);
}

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

// The hook's three constants of the block being translated, as they are made.
struct HookConstants {
  int seen = 0;  // 1: the size; 2 and 3: the address and the engine
  Val value[3] = {};
  std::int64_t number[3] = {};
};
thread_local __attribute__((tls_model("initial-exec"))) HookConstants t_hook;
// To be put before the next new label.
thread_local __attribute__((tls_model("initial-exec"))) void* t_label = nullptr;

// A constant made by the library's own function.
Val constant(void* tcg, std::uint64_t n) {
  return reinterpret_cast<Val>(library_tcg_const_i64_x86_64(tcg, static_cast<std::int64_t>(n)));
}

// Emits the count of the block before its hook.
void emit_count(void* tcg, const mach::BlockCount& b) {
  auto at = [tcg](Val v) { return reinterpret_cast<Arg>(tcg) + static_cast<Arg>(v); };
  auto temp = [tcg] {
    return reinterpret_cast<Val>(tcg_temp_new_internal_x86_64(tcg, kTypeI64, false)) - reinterpret_cast<Val>(tcg);
  };
  // A load or a store of v at base + off.
  auto load = [&](int op, Val v, Val base, std::size_t off) { tcg_gen_op3_x86_64(tcg, op, at(v), at(base), off); };
  auto& store = load;
  auto add = [&](Val r, Val a, Val c) { tcg_gen_op3_x86_64(tcg, kAddI64, at(r), at(a), at(c)); };
  using S = mach::BlockSums;
  using C = mach::BlockCosts;

  const Val sums = constant(tcg, reinterpret_cast<std::uintptr_t>(b.sums));
  const Val cell = constant(tcg, reinterpret_cast<std::uintptr_t>(b.costs));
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
  const Val here = constant(tcg, b.pc), zero = constant(tcg, 0);
  tcg_gen_movcond_i64_x86_64(tcg, kNe, arrival, next, here, entry, zero);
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
  void* past = library_gen_new_label_x86_64(tcg);
  tcg_gen_brcond_i64_x86_64(tcg, kLtu, gate, stop, past);
  for (Val t : {next, taken, entry, arrival, fine, start, end, v, executed, gate, stop, sums, cell, here, zero})
    tcg_temp_free_internal_x86_64(tcg, reinterpret_cast<void*>(at(t)));
  // The hook's constants again: its size from the cell.
  const Val cell2 = constant(tcg, reinterpret_cast<std::uintptr_t>(b.costs));
  tcg_gen_op3_x86_64(tcg, kLdI32, at(t_hook.value[0]), at(cell2), offsetof(C, size));
  tcg_temp_free_internal_x86_64(tcg, reinterpret_cast<void*>(at(cell2)));
  tcg_gen_op2_x86_64(tcg, kMoviI64, at(t_hook.value[1]), static_cast<Arg>(t_hook.number[1]));
  tcg_gen_op2_x86_64(tcg, kMoviI64, at(t_hook.value[2]), static_cast<Arg>(t_hook.number[2]));
  t_label = past;
}

}  // namespace

// A translation the core checks (the library is the known version, see
// translation_check) goes by the constants of the block hook's call: with
// no check every call only hands on to the library's own function.
extern "C" {

void* tcg_const_i32_x86_64(void* tcg, std::int32_t value) {
  void* v = library_tcg_const_i32_x86_64(tcg, value);
  if (boardkit_cpu::translation_check() && static_cast<std::uint32_t>(value) == kSizePlaceholder) {
    t_hook = HookConstants{};
    t_hook.seen = 1;
    t_hook.value[0] = reinterpret_cast<Val>(v);
  }
  return v;
}

void* tcg_const_i64_x86_64(void* tcg, std::int64_t value) {
  mach::CodeCheck* const check = boardkit_cpu::translation_check();
  if (check && t_hook.seen >= 1 && t_hook.seen <= 2) {
    void* v = library_tcg_const_i64_x86_64(tcg, value);
    t_hook.value[t_hook.seen] = reinterpret_cast<Val>(v);
    t_hook.number[t_hook.seen] = value;
    ++t_hook.seen;
    return v;
  }
  if (check) {
    mach::BlockCount b;
    const bool hook_data = t_hook.seen == 3;
    const std::uint64_t was = static_cast<std::uint64_t>(value);
    const std::uint64_t now = check->code_constant(was, hook_data ? &b : nullptr);
    if (now != was && hook_data && b.costs) {
      emit_count(tcg, b);
      b.costs->counted = 1;
    }
    t_hook.seen = 0;
    value = static_cast<std::int64_t>(now);
  }
  return library_tcg_const_i64_x86_64(tcg, value);
}

void* gen_new_label_x86_64(void* tcg) {
  if (void* past = t_label) {
    t_label = nullptr;
    // The label's first word: present (bit 0), and its count of references.
    auto* word = static_cast<std::uint32_t*>(past);
    *word |= 1u;
    tcg_gen_op1_x86_64(tcg, kSetLabel, reinterpret_cast<Arg>(past));
  }
  return library_gen_new_label_x86_64(tcg);
}

}  // extern "C"
