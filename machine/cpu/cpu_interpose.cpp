// The CPU emulator's own functions, defined in the programs in the
// library's place: all of it is here, behind one check of the library's
// version (known()); with another version every replacement only hands
// the call on to the library's own function. Their names are the list in
// cpu_interposed.def, which CMakeLists.txt exports from the programs too.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/cpu/cpu_interpose.h"
#include "machine/cpu/cpu_libs.h"

namespace {

// The engine whose uc_emu_start runs on this thread now (null: none).
thread_local uc_struct* t_running = nullptr;
// The library has called a replacement.
std::atomic<bool> g_reached{false};

// Whether this version of the library is the one whose calls are known:
// the one check every replacement goes by.
bool known() {
  static const bool is = [] {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    return major == 2 && minor == 0;
  }();
  return is;
}

// A function of the library that is not replaced: looked up without
// counting as a failure to load when it is missing.
void* internal_symbol(const char* name) { return mach::cpu_library_symbol(name); }

// The library's own version of a function replaced here that hands on to
// it. The library only reaches the replacement through a function of its
// own of that name, so a missing one means a library unlike any this was
// written for: said so, rather than a call through nothing.
void* replaced_function(const char* name) {
  void* f = internal_symbol(name);
  if (!f) {
    std::fprintf(stderr, "CPU emulator library: its own %s is not to be found; this version is not supported\n", name);
    std::abort();
  }
  return f;
}

// Quick stores. Unicorn 2.0.1 keeps no record of which pages of its RAM are
// free of translated code (its dirty-page bitmap is left out), so it marks
// every page for the store slow path, and on a page that holds no code that
// path walks the page's empty list of blocks on every store: the larger part
// of what a guest costs, as every push, call and local variable is a store.
// The record is kept here instead, as the full emulator keeps it: the
// library says when a page of its RAM gets its first translated block
// (tlb_protect_code) and when it has none left (tlb_unprotect_code). A page
// entered into the processor's TLB (tlb_set_page_with_attrs) that holds no
// code is then made a plain RAM page, whose stores go straight to memory
// (tlb_set_dirty); when code is translated on a page, the TLB is flushed so
// that the page comes back marked. Stores to pages with code still take the
// slow path, so code that writes over translated code is caught as before;
// those to other pages skip its look for code there, which would find none.
// These take the library's functions' places as the two above do; with
// another version of the library they only pass the calls on. RAM addresses
// are taken for physical ones: so they are for the memory the CPU core maps
// (one block from 0, then the 64 KiB above 1 MiB), and the core checks it at
// its first block (cpu_library_knows_code_at).

constexpr unsigned kPageBits = 12;

// What is kept about one engine.
struct Engine {
  const uc_struct* uc = nullptr;
  mach::CodeCheck* check = nullptr;  // told of the engine's translations
  void* cpu = nullptr;               // its processor, as the library's TLB functions take it
  bool quick = true;                 // stores to pages without code may go straight to memory
  std::vector<bool> code;            // per page of its RAM: holds translated code
  bool has_code(std::uint64_t ram_addr) const {
    const std::uint64_t page = ram_addr >> kPageBits;
    return page < code.size() && code[page];
  }
};

std::mutex g_engines_lock;
std::vector<std::unique_ptr<Engine>> g_engines;
std::atomic<std::uint64_t> g_engines_generation{0};
struct EngineCache {
  const uc_struct* uc = nullptr;
  Engine* engine = nullptr;
  std::uint64_t generation = ~std::uint64_t{0};
};
thread_local EngineCache t_engine;

Engine& engine(const uc_struct* uc) {
  const std::uint64_t generation = g_engines_generation.load(std::memory_order_acquire);
  if (t_engine.uc == uc && t_engine.generation == generation) return *t_engine.engine;
  std::lock_guard<std::mutex> lock(g_engines_lock);
  Engine* found = nullptr;
  for (const auto& e : g_engines)
    if (e->uc == uc) found = e.get();
  if (!found) {
    g_engines.push_back(std::make_unique<Engine>());
    found = g_engines.back().get();
    found->uc = uc;
  }
  t_engine = EngineCache{uc, found, generation};
  return *found;
}

void flush_tlb(Engine& e) {
  using FlushFn = void (*)(void*);
  static auto* const flush = reinterpret_cast<FlushFn>(internal_symbol("tlb_flush_x86_64"));
  if (e.cpu && flush) flush(e.cpu);
}

void forget_engine(const uc_struct* uc) {
  std::lock_guard<std::mutex> lock(g_engines_lock);
  g_engines.erase(std::remove_if(g_engines.begin(), g_engines.end(),
                                 [uc](const std::unique_ptr<Engine>& e) { return e->uc == uc; }),
                  g_engines.end());
  g_engines_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

namespace mach {

bool cpu_library_knows_code_at(uc_struct* uc, std::uint32_t physical) {
  return !known() || engine(uc).has_code(physical);
}

void cpu_library_check_all_stores(uc_struct* uc) {
  Engine& e = engine(uc);
  e.quick = false;
  flush_tlb(e);
}

void cpu_library_check_code(uc_struct* uc, CodeCheck* check) { engine(uc).check = check; }

}  // namespace mach

extern "C" {

struct page_collection;

// The library's memory transaction attributes: bit fields in one int.
struct MemTxAttrs {
  unsigned int bits;
};

void tlb_set_page_with_attrs_x86_64(void* cpu, std::uint64_t vaddr, std::uint64_t paddr, MemTxAttrs attrs, int prot,
                                    int mmu_idx, std::uint64_t size) {
  using SetPageFn = void (*)(void*, std::uint64_t, std::uint64_t, MemTxAttrs, int, int, std::uint64_t);
  using SetDirtyFn = void (*)(void*, std::uint64_t);
  static auto* const fn = reinterpret_cast<SetPageFn>(replaced_function("tlb_set_page_with_attrs_x86_64"));
  static auto* const set_dirty = reinterpret_cast<SetDirtyFn>(internal_symbol("tlb_set_dirty_x86_64"));
  fn(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  g_reached.store(true, std::memory_order_relaxed);
  if (!t_running || !set_dirty || !known()) return;
  Engine& e = engine(t_running);
  e.cpu = cpu;
  if (e.quick && !e.has_code(paddr)) set_dirty(cpu, vaddr);
}

void tlb_protect_code_x86_64(uc_struct* uc, std::uint64_t ram_addr) {
  using ProtectFn = void (*)(uc_struct*, std::uint64_t);
  static auto* const fn = reinterpret_cast<ProtectFn>(internal_symbol("tlb_protect_code_x86_64"));
  g_reached.store(true, std::memory_order_relaxed);
  if (!known()) {
    if (fn) fn(uc, ram_addr);
    return;
  }
  Engine& e = engine(uc);
  const std::uint64_t page = ram_addr >> kPageBits;
  if (page >= e.code.size()) e.code.resize(page + 1, false);
  if (!e.code[page]) {
    e.code[page] = true;
    if (e.quick) flush_tlb(e);
  }
  if (fn) fn(uc, ram_addr);
}

void tlb_unprotect_code_x86_64(uc_struct* uc, std::uint64_t ram_addr) {
  using ProtectFn = void (*)(uc_struct*, std::uint64_t);
  static auto* const fn = reinterpret_cast<ProtectFn>(internal_symbol("tlb_unprotect_code_x86_64"));
  if (!known()) {
    if (fn) fn(uc, ram_addr);
    return;
  }
  Engine& e = engine(uc);
  const std::uint64_t page = ram_addr >> kPageBits;
  if (page < e.code.size()) e.code[page] = false;
  if (fn) fn(uc, ram_addr);
}

}  // extern "C"

namespace {
// The code check of the translation in progress on this thread (null: none).
thread_local mach::CodeCheck* t_translating = nullptr;
}  // namespace

extern "C" {

// The translation of a block (its linear address pc): the engine's code
// check is told first and sees each code byte read meanwhile.
void* tb_gen_code_x86_64(void* cpu, std::uint64_t pc, std::uint64_t cs_base, std::uint32_t flags, int cflags) {
  using GenFn = void* (*)(void*, std::uint64_t, std::uint64_t, std::uint32_t, int);
  static auto* const fn = reinterpret_cast<GenFn>(replaced_function("tb_gen_code_x86_64"));
  mach::CodeCheck* const outer = t_translating;
  mach::CodeCheck* const check = t_running && known() ? engine(t_running).check : nullptr;
  if (check) check->translating(pc);
  t_translating = check;
  void* tb = fn(cpu, pc, cs_base, flags, cflags);
  t_translating = outer;
  return tb;
}

std::uint32_t cpu_ldub_code_x86_64(void* env, std::uint64_t addr) {
  using LoadFn = std::uint32_t (*)(void*, std::uint64_t);
  static auto* const fn = reinterpret_cast<LoadFn>(replaced_function("cpu_ldub_code_x86_64"));
  const std::uint32_t b = fn(env, addr);
  return t_translating ? t_translating->code_byte(addr, static_cast<std::uint8_t>(b)) : b;
}

void tb_invalidate_phys_page_fast_x86_64(uc_struct* uc, page_collection* pages, std::uint64_t start, int len,
                                         std::uintptr_t retaddr) {
  using InvalidateFn = void (*)(uc_struct*, page_collection*, std::uint64_t, int, std::uintptr_t);
  static auto* const fn = reinterpret_cast<InvalidateFn>(replaced_function("tb_invalidate_phys_page_fast_x86_64"));
  if (known() && !engine(uc).has_code(start)) return;
  fn(uc, pages, start, len, retaddr);
}

// Unicorn 2.0.1 sends every guest store through its slow path, which first
// gathers the translated blocks of the page into a freshly allocated tree of
// page locks (page_collection_lock) and frees it again afterwards: several
// allocations per store. Unicorn runs one processor and takes no page locks,
// so with the known version the collection is never used for anything but
// its own release: none is made. With another version the library's own
// functions run.
page_collection* page_collection_lock_x86_64(void* uc, std::uint64_t start, std::uint64_t end) {
  using LockFn = page_collection* (*)(void*, std::uint64_t, std::uint64_t);
  if (known()) return nullptr;
  static auto* const fn = reinterpret_cast<LockFn>(replaced_function("page_collection_lock_x86_64"));
  return fn(uc, start, end);
}
void page_collection_unlock_x86_64(page_collection* set) {
  using UnlockFn = void (*)(page_collection*);
  if (known()) return;
  static auto* const fn = reinterpret_cast<UnlockFn>(replaced_function("page_collection_unlock_x86_64"));
  fn(set);
}

}  // extern "C"

// The replacements of the code generator's functions (cpu_block_code.cpp).
extern "C" {
void* tcg_const_i32_x86_64(void* tcg, std::int32_t value);
void* tcg_const_i64_x86_64(void* tcg, std::int64_t value);
void* gen_new_label_x86_64(void* tcg);
}

namespace mach {

uc_struct* interposition_enter(uc_struct* uc) {
  uc_struct* const outer = t_running;
  t_running = uc;
  return outer;
}

void interposition_leave(uc_struct* outer) { t_running = outer; }

void interposition_forget(const uc_struct* uc) { forget_engine(uc); }

bool cpu_interposition_expected() { return known(); }

CodeCheck* translation_check() { return t_translating; }

bool cpu_interposition_active() {
  if (!known() || !g_reached.load(std::memory_order_relaxed)) return false;
  // Each replacement is what the programs export under its name, so that
  // the library's calls reach it.
  struct Named {
    const char* name;
    void* ours;
  };
  static const Named kInterposed[] = {
#define INTERPOSED(name) {#name, reinterpret_cast<void*>(&name)},
#include "machine/cpu/cpu_interposed.def"
#undef INTERPOSED
  };
  for (const Named& n : kInterposed)
    if (dlsym(RTLD_DEFAULT, n.name) != n.ours) return false;
  return true;
}

}  // namespace mach
