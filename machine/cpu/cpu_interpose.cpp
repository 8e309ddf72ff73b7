// The CPU library (libboardkit-cpu.so, which the programs load when the
// first CPU core is made, see cpu_libs.cpp): the CPU emulator (Unicorn) and
// the disassembler (Capstone), only their x86 parts, linked in from
// build-time copies of their static libraries (scripts/cpu_static_libs.sh),
// and the emulator's own functions defined here in the library's place.
//
// The replacements are here (those of the code generator's functions, with
// which each translated block counts itself, in cpu_block_code.cpp), behind
// one check of the library's version (known()); with another version every
// replacement only hands the call on to the library's own function. Their names are the list in
// cpu_interposed.def, from which the copy of the library is made: there each
// is a weak definition, so that every call reaches the replacement, the
// library's calls from within the same file too, and the library's own is
// library_<name>. The library exports its uc_ and cs_ calls and the
// entry points of cpu_interpose.h (cpu_library.map), nothing else.
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/cpu/cpu_interpose.h"
#include "machine/cpu/cpu_library_inside.h"

struct page_collection;

extern "C" {
// The library's own functions that are not replaced, which the replacements call.
void tlb_flush_x86_64(void* cpu);
void tlb_set_dirty_x86_64(void* cpu, std::uint64_t vaddr);
}

bool boardkit_cpu::known() {
  static const bool is = [] {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    return major == 2 && minor == 0;
  }();
  return is;
}

using boardkit_cpu::known;

namespace {

// The engine whose uc_emu_start runs on this thread now (null: none).
thread_local __attribute__((tls_model("initial-exec"))) uc_struct* t_running = nullptr;
// The library has called a replacement.
std::atomic<bool> g_reached{false};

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
thread_local __attribute__((tls_model("initial-exec"))) EngineCache t_engine;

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
  if (e.cpu) tlb_flush_x86_64(e.cpu);
}

void forget_engine(const uc_struct* uc) {
  std::lock_guard<std::mutex> lock(g_engines_lock);
  g_engines.erase(std::remove_if(g_engines.begin(), g_engines.end(),
                                 [uc](const std::unique_ptr<Engine>& e) { return e->uc == uc; }),
                  g_engines.end());
  g_engines_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

extern "C" {

bool boardkit_cpu_knows_code_at(uc_struct* uc, std::uint32_t physical) {
  return !known() || engine(uc).has_code(physical);
}

void boardkit_cpu_check_all_stores(uc_struct* uc) {
  Engine& e = engine(uc);
  e.quick = false;
  flush_tlb(e);
}

void boardkit_cpu_check_code(uc_struct* uc, mach::CodeCheck* check) { engine(uc).check = check; }

}  // extern "C"

// The library's memory transaction attributes: bit fields in one int.
struct MemTxAttrs {
  unsigned int bits;
};

extern "C" {

// The library's own versions of the functions replaced here.
void library_tlb_set_page_with_attrs_x86_64(void* cpu, std::uint64_t vaddr, std::uint64_t paddr, MemTxAttrs attrs,
                                            int prot, int mmu_idx, std::uint64_t size);
void library_tlb_protect_code_x86_64(uc_struct* uc, std::uint64_t ram_addr);
void library_tlb_unprotect_code_x86_64(uc_struct* uc, std::uint64_t ram_addr);
void* library_tb_gen_code_x86_64(void* cpu, std::uint64_t pc, std::uint64_t cs_base, std::uint32_t flags, int cflags);
std::uint32_t library_cpu_ldub_code_x86_64(void* env, std::uint64_t addr);
void library_tb_invalidate_phys_page_fast_x86_64(uc_struct* uc, page_collection* pages, std::uint64_t start, int len,
                                                 std::uintptr_t retaddr);
page_collection* library_page_collection_lock_x86_64(void* uc, std::uint64_t start, std::uint64_t end);
void library_page_collection_unlock_x86_64(page_collection* set);

void tlb_set_page_with_attrs_x86_64(void* cpu, std::uint64_t vaddr, std::uint64_t paddr, MemTxAttrs attrs, int prot,
                                    int mmu_idx, std::uint64_t size) {
  library_tlb_set_page_with_attrs_x86_64(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  g_reached.store(true, std::memory_order_relaxed);
  if (!t_running || !known()) return;
  Engine& e = engine(t_running);
  e.cpu = cpu;
  if (e.quick && !e.has_code(paddr)) tlb_set_dirty_x86_64(cpu, vaddr);
}

void tlb_protect_code_x86_64(uc_struct* uc, std::uint64_t ram_addr) {
  g_reached.store(true, std::memory_order_relaxed);
  if (!known()) {
    library_tlb_protect_code_x86_64(uc, ram_addr);
    return;
  }
  Engine& e = engine(uc);
  const std::uint64_t page = ram_addr >> kPageBits;
  if (page >= e.code.size()) e.code.resize(page + 1, false);
  if (!e.code[page]) {
    e.code[page] = true;
    if (e.quick) flush_tlb(e);
  }
  library_tlb_protect_code_x86_64(uc, ram_addr);
}

void tlb_unprotect_code_x86_64(uc_struct* uc, std::uint64_t ram_addr) {
  if (!known()) {
    library_tlb_unprotect_code_x86_64(uc, ram_addr);
    return;
  }
  Engine& e = engine(uc);
  const std::uint64_t page = ram_addr >> kPageBits;
  if (page < e.code.size()) e.code[page] = false;
  library_tlb_unprotect_code_x86_64(uc, ram_addr);
}

}  // extern "C"

namespace {
// The code check of the translation in progress on this thread (null: none).
thread_local __attribute__((tls_model("initial-exec"))) mach::CodeCheck* t_translating = nullptr;
}  // namespace

mach::CodeCheck* boardkit_cpu::translation_check() { return t_translating; }

extern "C" {

// The translation of a block (its linear address pc): the engine's code
// check is told first and sees each code byte read meanwhile.
void* tb_gen_code_x86_64(void* cpu, std::uint64_t pc, std::uint64_t cs_base, std::uint32_t flags, int cflags) {
  mach::CodeCheck* const outer = t_translating;
  mach::CodeCheck* const check = t_running && known() ? engine(t_running).check : nullptr;
  if (check) check->translating(pc);
  t_translating = check;
  void* tb = library_tb_gen_code_x86_64(cpu, pc, cs_base, flags, cflags);
  t_translating = outer;
  return tb;
}

std::uint32_t cpu_ldub_code_x86_64(void* env, std::uint64_t addr) {
  const std::uint32_t b = library_cpu_ldub_code_x86_64(env, addr);
  return t_translating ? t_translating->code_byte(addr, static_cast<std::uint8_t>(b)) : b;
}

void tb_invalidate_phys_page_fast_x86_64(uc_struct* uc, page_collection* pages, std::uint64_t start, int len,
                                         std::uintptr_t retaddr) {
  if (known() && !engine(uc).has_code(start)) return;
  library_tb_invalidate_phys_page_fast_x86_64(uc, pages, start, len, retaddr);
}

// Unicorn 2.0.1 sends every guest store through its slow path, which first
// gathers the translated blocks of the page into a freshly allocated tree of
// page locks (page_collection_lock) and frees it again afterwards: several
// allocations per store. Unicorn runs one processor and takes no page locks,
// so with the known version the collection is never used for anything but
// its own release: none is made. With another version the library's own
// functions run.
page_collection* page_collection_lock_x86_64(void* uc, std::uint64_t start, std::uint64_t end) {
  if (known()) return nullptr;
  return library_page_collection_lock_x86_64(uc, start, end);
}
void page_collection_unlock_x86_64(page_collection* set) {
  if (known()) return;
  library_page_collection_unlock_x86_64(set);
}

}  // extern "C"

extern "C" {

int library_qemu_madvise(void* addr, size_t len, int advice);

// Unicorn 2.0.1 asks for huge pages for the buffer it translates into (1 GiB
// of address space), so that its first use is backed by a 2 MiB page at
// once: more than a guest of 1 MiB fills, resident in every run from the
// first block, and cleared before it. With the known version the request
// is left out and the buffer's pages come one by one as they are filled;
// other advice is handed on.
int qemu_madvise(void* addr, size_t len, int advice) {
  if (known() && advice == MADV_HUGEPAGE) return 0;
  return library_qemu_madvise(addr, len, advice);
}

// The table of translated blocks. Unicorn 2.0.1 makes it for 32,768
// blocks at once (8,192 buckets of 64 bytes, every one written: 512 KiB
// resident before the first block), and it grows by itself as its chains
// fill (QHT_MODE_AUTO_RESIZE). A guest's code in 1 MiB makes far fewer
// blocks: with the known version a growing table starts at 4,096 blocks.
constexpr std::size_t kBlockTableStart = 4096;
constexpr unsigned kTableGrows = 1;  // QHT_MODE_AUTO_RESIZE
void library_qht_init(void* table, void* compare, size_t blocks, unsigned mode);
void qht_init(void* table, void* compare, size_t blocks, unsigned mode) {
  if (known() && (mode & kTableGrows)) blocks = std::min(blocks, kBlockTableStart);
  library_qht_init(table, compare, blocks, mode);
}

}  // extern "C"

extern "C" {

uc_err library_uc_close(uc_engine* uc);
uc_err library_uc_emu_start(uc_engine* uc, std::uint64_t begin, std::uint64_t until, std::uint64_t timeout,
                            size_t count);

uc_err library_uc_open(uc_arch arch, uc_mode mode, uc_engine** uc);

// Only the emulator's x86 part is linked (scripts/cpu_static_libs.sh): the
// others' entries are null, which the library's own uc_open does not check
// (its compiler took them for functions that are there). Any other
// architecture is refused here.
uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
  if (arch != UC_ARCH_X86) return UC_ERR_ARCH;
  return library_uc_open(arch, mode, uc);
}

// A closed engine is forgotten.
uc_err uc_close(uc_engine* uc) {
  forget_engine(uc);
  return library_uc_close(uc);
}

// The engine that runs is known to the replacements while uc_emu_start
// runs (the one that ran before, if any, again when it ends).
uc_err uc_emu_start(uc_engine* uc, std::uint64_t begin, std::uint64_t until, std::uint64_t timeout, size_t count) {
  uc_struct* const outer = t_running;
  t_running = uc;
  const uc_err err = library_uc_emu_start(uc, begin, until, timeout, count);
  t_running = outer;
  return err;
}

bool boardkit_cpu_interposition_expected() { return known(); }

bool boardkit_cpu_interposition_active() {
  if (!known() || !g_reached.load(std::memory_order_relaxed)) return false;
  // Each name is the replacement, and the library's own function is
  // another.
  struct Named {
    void* ours;
    void* library;
  };
  static const Named kInterposed[] = {
#define INTERPOSED(name) {reinterpret_cast<void*>(&name), reinterpret_cast<void*>(&library_##name)},
#include "machine/cpu/cpu_interposed.def"
#undef INTERPOSED
  };
  for (const Named& n : kInterposed)
    if (n.ours == n.library) return false;
  return true;
}

}  // extern "C"
