#include "machine/cpu/cpu_core.h"
#include "machine/cpu/cpu_libs.h"
#include "machine/cpu/exception_state.h"
#include "machine/cpu/timing.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mach {

// What the scan of one translated block found.
struct CpuCore::Block {
  std::uint32_t count = 0;  // instructions
  BlockClocks clocks;       // what they cost on the chip
  struct Io {
    std::uint16_t index;   // of the instruction in the block
    std::uint16_t offset;  // from the block's start
    std::uint32_t clocks;  // of the instructions before it
  };
  std::vector<Io> io;                 // each IN/OUT/INS/OUTS instruction, in order
  std::vector<std::uint32_t> before;  // per instruction: the clocks of the instructions before it
  bool ends_in_shadow = false;        // the last one is STI, POP SS or MOV SS
  bool zeroed = false;                // starts with kZeroRun zero bytes: a runaway into zeroed memory
  int refused = -1;                   // index of the first instruction the chip raises INT 6 or 7 for
  std::uint32_t refused_addr = 0;     // its linear address
  std::uint32_t refused_clocks = 0;   // the clocks of the instructions before it
  std::uint8_t refused_vector = 6;
  struct Rule {
    std::uint32_t addr;
    std::uint16_t size;
    ChipRule rule;
  };
  std::vector<Rule> rules;      // the instructions a hook of the chip's rules runs at
  std::uint32_t last_addr = 0;  // the linear address of the last instruction
};

namespace {

constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
// Code that starts with this many zero bytes (ADD [BX+SI],AL four times over)
// is a program that ran away into zeroed memory: no program runs that.
constexpr std::uint32_t kZeroRun = 8;
constexpr std::uint32_t kWrapSize = 0x10000;  // the 64 KiB above 1 MiB that wrap to 0
// The end address of every run, which guest code never reaches (runs end by
// a stop): the last byte mapped, past the highest real-mode address
// (FFFF:FFFF is 10FFEFh). The emulator looks up the page of the end address
// after each run; one that is mapped stays in its TLB, one that is not is
// looked up afresh every time.
constexpr std::uint64_t kUntil = kMemorySize + kWrapSize - 1;
// Unicorn 2.0.1 crashes once its buffer of translated code (1 GiB) is full
// and it starts it afresh within a run (code that writes over itself, over
// and over, has each of its blocks translated again each time): the core
// drops every translation itself, between two runs, long before. Each
// translated instruction takes some tens of bytes of host code, a few
// hundred at most.
constexpr std::uint64_t kTranslationBudget = 2'000'000;
// The translations are dropped as well when there are this many (each has a
// cell of its own, BlockCell, kept as long as the translations are).
constexpr std::size_t kMaxCells = 100'000;

bool is_prefix(std::uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0xF0:
    case 0xF2:
    case 0xF3:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
      return true;
    default:
      return false;
  }
}

}  // namespace

CpuCore::CpuCore(Machine& m, CpuModel model, std::uint64_t instructions_per_second) : CpuCore(m, model, kPcClock) {
  set_rate(instructions_per_second);
}

CpuCore::CpuCore(Machine& m, CpuModel model, CpuClock clock)
    : m_(m), model_(model), cache_(kCacheSlots), traps_(kMemorySize / 64, 0) {
  set_clock(clock);
  until_ = kUntil;
  unsigned major = 0, minor = 0;
  uc_version(&major, &minor);
  if (*cpu_library_error()) machine_error("the CPU core needs Unicorn 2: %s", cpu_library_error());
  if (major != 2) machine_error("the CPU core needs Unicorn 2 (this is %u.%u)", major, minor);
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK)
    machine_error("the CPU core could not open Unicorn%s%s", *cpu_library_error() ? ": " : "", cpu_library_error());
  uc_ = uc;
  if (uc_mem_map_ptr(uc, 0, kMemorySize, UC_PROT_ALL, m_.mem.data()) != UC_ERR_OK ||
      uc_mem_map_ptr(uc, kMemorySize, kWrapSize, UC_PROT_ALL, m_.mem.data()) != UC_ERR_OK) {
    uc_close(uc);
    machine_error("the CPU core could not map the machine's memory");
  }
  uc_hook h;
  any_block_.core = this;
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CpuCore::on_block), &any_block_, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuCore::on_in), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuCore::on_out), this, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuCore::on_intr), this, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&CpuCore::on_invalid), this, 1, 0);
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK) {
    uc_close(uc);
    machine_error("the CPU core could not open Capstone%s%s", *cpu_library_error() ? ": " : "", cpu_library_error());
  }
  cs_ = handle;
  exceptions_ = std::make_unique<ExceptionState>(uc);
  cpu_library_check_code(uc, this);
  // The address at which guest code called from host code comes back.
  return_trap_ = m_.add_handler(
      0xF000, [](Regs&) {}, "return to host code");
  m_.attach_cpu(this);
}

CpuCore::~CpuCore() {
  if (m_.cpu() == this) m_.attach_cpu(nullptr);
  cpu_library_check_code(uc_, nullptr);
  csh handle = cs_;
  cs_close(&handle);
  exceptions_.reset();
  uc_close(uc_);
}

void CpuCore::set_rate(std::uint64_t instructions_per_second) {
  if (instructions_per_second == 0) machine_error("a CPU speed of 0 instructions a second");
  time_.per_instruction(instructions_per_second);
  sums_.fine &= ~kBelowNs;
  forget_entries();
}

void CpuCore::set_clock(CpuClock clock) {
  if (clock.hz == 0) machine_error("a CPU clock of 0 Hz");
  time_.per_clock(clock.hz);
  sums_.fine &= ~kBelowNs;
  forget_entries();
}

void CpuCore::forget_entries() {
  std::fill(cache_.begin(), cache_.end(), CacheEntry{});
  for (auto& cell : cells_) set_cell(*cell, CacheEntry{});
}

void CpuCore::forget_code() {
  // Removing the translations of the whole address space costs little; a
  // flush of the translation buffer (UC_CTL_TB_FLUSH) takes over 100 ms.
  uc_ctl_remove_cache(uc_, 0, static_cast<std::uint64_t>(kMemorySize + kWrapSize));
  blocks_.clear();
  drop_cells();  // their blocks' translations are gone
  forget_entries();
  for (std::uint64_t h : rule_hooks_) uc_hook_del(uc_, h);
  rule_hooks_.clear();
  rule_sites_.clear();
  push_sp_pending_ = 0;
  rotate_pending_ = 0;
  retranslate_ = false;
  retranslate_end_ = 0;
}

// --- registers and stack ---

std::uint32_t CpuCore::live_eip() const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &v);
  return v;
}

std::uint16_t CpuCore::live_reg(int id) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return static_cast<std::uint16_t>(v);
}

namespace {

// The guest's registers as the core keeps them between runs, with their
// Unicorn ids. IP comes last: a run starts at the address given to it, which
// sets IP from it and CS, so IP is never written back.
constexpr int kRegIds[] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX,    UC_X86_REG_DX, UC_X86_REG_SI,
                           UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_SP,    UC_X86_REG_CS, UC_X86_REG_DS,
                           UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FLAGS, UC_X86_REG_IP};
std::uint16_t GuestRegs::*const kRegFields[] = {
    &GuestRegs::ax, &GuestRegs::bx, &GuestRegs::cx, &GuestRegs::dx, &GuestRegs::si, &GuestRegs::di,    &GuestRegs::bp,
    &GuestRegs::sp, &GuestRegs::cs, &GuestRegs::ds, &GuestRegs::es, &GuestRegs::ss, &GuestRegs::flags, &GuestRegs::ip};
constexpr int kRegCount = static_cast<int>(sizeof kRegIds / sizeof kRegIds[0]);
constexpr int kWrittenBack = kRegCount - 1;  // all but IP

}  // namespace

GuestRegs& CpuCore::regs() {
  if (!regs_loaded_) {
    int ids[kRegCount];
    std::uint32_t values[kRegCount] = {};
    void* to[kRegCount];
    for (int i = 0; i < kRegCount; ++i) {
      ids[i] = kRegIds[i];
      to[i] = &values[i];
    }
    uc_reg_read_batch(uc_, ids, to, kRegCount);
    for (int i = 0; i < kRegCount; ++i) regs_.*kRegFields[i] = static_cast<std::uint16_t>(values[i]);
    held_ = regs_;
    regs_loaded_ = true;
  }
  return regs_;
}

void CpuCore::store_regs() {
  if (!regs_loaded_) return;
  int ids[kWrittenBack];
  std::uint32_t values[kWrittenBack];
  void* from[kWrittenBack];
  int n = 0;
  for (int i = 0; i < kWrittenBack; ++i) {
    if (regs_.*kRegFields[i] == held_.*kRegFields[i]) continue;
    ids[n] = kRegIds[i];
    values[n] = regs_.*kRegFields[i];
    from[n] = &values[n];
    ++n;
  }
  if (n > 0) uc_reg_write_batch(uc_, ids, from, n);
  regs_loaded_ = false;
}

GuestRegs CpuCore::read_regs() {
  GuestRegs r = regs();
  r.flags = chip_flags(model_, r.flags);
  return r;
}

void CpuCore::write_regs(const GuestRegs& r) {
  regs() = r;
  regs_.flags = chip_flags(model_, r.flags);
}

// A host handler gets the guest's registers as they are, but for the flags,
// which it is given and returns apart (the stacked word, the carry).
Regs CpuCore::host_regs() {
  Regs r = regs();
  r.flags = FLAG_FIXED;
  return r;
}

void CpuCore::set_host_regs(const Regs& r) {
  GuestRegs& g = regs();
  const std::uint16_t flags = g.flags;
  static_cast<Regs&>(g) = r;
  g.flags = flags;
}

void CpuCore::push(std::uint16_t v) {
  GuestRegs& g = regs();
  g.sp = static_cast<std::uint16_t>(g.sp - 2);
  m_.mem.write16(g.ss, g.sp, v);
}

std::uint16_t CpuCore::pop() {
  GuestRegs& g = regs();
  std::uint16_t v = m_.mem.read16(g.ss, g.sp);
  g.sp = static_cast<std::uint16_t>(g.sp + 2);
  return v;
}

std::string CpuCore::where() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04X:%04X", regs().cs, regs().ip);
  return buf;
}

std::string CpuCore::bytes_at(std::uint32_t linear, int n) const {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", m_.mem.read8(linear + static_cast<std::uint32_t>(i)));
    s += buf;
  }
  return s;
}

// --- the scan of a new block ---

CpuCore::Block CpuCore::scan(std::uint32_t addr, std::uint32_t size) const {
  Block b;
  b.zeroed = true;
  for (std::uint32_t i = 0; i < kZeroRun && b.zeroed; ++i) b.zeroed = m_.mem.read8(addr + i) == 0;
  std::vector<std::uint8_t> code(size);
  for (std::uint32_t i = 0; i < size; ++i) code[i] = m_.mem.read8(addr + i);
  cs_insn* insn = cs_malloc(cs_);
  const std::uint8_t* p = code.data();
  std::size_t left = code.size();
  std::uint64_t at = addr;
  std::uint8_t last_op = 0, last_modrm = 0;
  BlockClocker clocker(model_);
  while (left > 0) {
    std::uint64_t here = at;
    if (!cs_disasm_iter(cs_, &p, &left, &at, insn)) {
      // Bytes Capstone does not know: one instruction, which Unicorn reports
      // as invalid or runs (the 0F 18-1F hints): the chip's rule still holds.
      const std::uint32_t clocks_before = clocker.add(p, left);
      b.before.push_back(clocks_before);
      const ChipRule rule = chip_rule(model_, p, std::min<std::size_t>(left, 15));
      if ((rule == ChipRule::Raise6 || rule == ChipRule::Raise7) && b.refused < 0) {
        b.refused = static_cast<int>(b.count);
        b.refused_addr = static_cast<std::uint32_t>(here);
        b.refused_clocks = clocks_before;
        b.refused_vector = rule == ChipRule::Raise7 ? 7 : 6;
      }
      ++b.count;
      break;
    }
    const std::uint32_t clocks_before = clocker.add(insn->bytes, insn->size);
    b.before.push_back(clocks_before);
    std::size_t k = 0;
    while (k < insn->size && is_prefix(insn->bytes[k])) ++k;
    std::uint8_t op = k < insn->size ? insn->bytes[k] : 0;
    const ChipRule rule = chip_rule(model_, insn->bytes, insn->size);
    if ((rule == ChipRule::Raise6 || rule == ChipRule::Raise7) && b.refused < 0) {
      b.refused = static_cast<int>(b.count);
      b.refused_addr = static_cast<std::uint32_t>(here);
      b.refused_clocks = clocks_before;
      b.refused_vector = rule == ChipRule::Raise7 ? 7 : 6;
    } else if (rule == ChipRule::PushFlags || rule == ChipRule::PushSp || rule == ChipRule::RotateCarry) {
      b.rules.push_back(Block::Rule{static_cast<std::uint32_t>(here), insn->size, rule});
    }
    if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F))
      b.io.push_back(
          Block::Io{static_cast<std::uint16_t>(b.count), static_cast<std::uint16_t>(here - addr), clocks_before});
    last_op = op;
    b.last_addr = static_cast<std::uint32_t>(here);
    last_modrm = k + 1 < insn->size ? insn->bytes[k + 1] : 0;
    ++b.count;
  }
  cs_free(insn, 1);
  b.clocks = clocker.finish();
  b.ends_in_shadow = last_op == 0xFB || last_op == 0x17 || (last_op == 0x8E && ((last_modrm >> 3) & 7) == 2);
  if (b.count == 0) b.count = 1;
  b.before.resize(b.count);
  return b;
}

// The scan of a block seen for the first time, or seen last in another slot
// of the cache; kept out of line, so that the look of the block hook at the
// cache stays small.
const CpuCore::CacheEntry& CpuCore::block_info_slow(CacheEntry& e, std::uint64_t key, std::uint32_t addr,
                                                    std::uint32_t size) {
  auto it = blocks_.find(key);
  if (it == blocks_.end()) {
    it = blocks_.emplace(key, std::make_unique<Block>(scan(addr, size))).first;
    if (!it->second->rules.empty()) add_rule_hooks(*it->second);
    // The emulator has just translated this block: its page must be one it
    // knows holds code, or stores could not be told apart from those to code.
    if (!cpu_library_knows_code_at(uc_, addr)) cpu_library_check_all_stores(uc_);
  }
  const Block& b = *it->second;
  const BlockCost cost = time_.cost(b.clocks, b.count);
  // What the block hook must look at itself: a trap, where an empty vector
  // leads, an instruction the chip raises INT 6 or 7 for, the instruction
  // shadow, a shift by CL, zeroed memory, I/O (the I/O hooks read what
  // block_slow notes of the block).
  const bool special = is_trap(addr) || (addr & (kMemorySize - 1)) == 0 || b.refused >= 0 || b.ends_in_shadow ||
                       cost.per_cl != 0 || b.zeroed || !b.io.empty();
  e = CacheEntry{key | (special ? kSpecialBlock : 0), &b, cost, addr + size, b.count, b.refused >= 0, b.ends_in_shadow};
  return e;
}

// The guest's time at instruction index of the block that began at
// block_addr, and how many of the block's instructions are still to run,
// for a stop inside the block (the block hook charged the whole block).
void CpuCore::stopped_inside_block(std::uint32_t block_addr, std::uint32_t index, ns_t* at, std::uint32_t* unrun) {
  *at = now();
  *unrun = 0;
  const CacheEntry* e = &cache_slot(block_addr);
  if (!e->block || ((e->key & ~kSpecialBlock) >> 20) != block_addr) {
    // It ran from its cell, and another block has its place in the cache since.
    auto it = latest_cell_.find(block_addr);
    if (it == latest_cell_.end()) return;
    e = it->second;
  }
  if (!e->block || ((e->key & ~kSpecialBlock) >> 20) != block_addr || index >= e->block->count) return;
  const CacheEntry& b = *e;
  *unrun = b.block->count - index;
  *at = block_start() + time_.offset(b.block->before[index], index);
}

// --- what the emulator translates ---

namespace {

// The opcode of an instruction that ends a translated block for certain
// (jumps, calls, returns, interrupts, HLT), after its prefixes.
bool ends_translation(std::uint8_t op, std::uint8_t modrm) {
  if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xEB)) return true;  // Jcc, LOOP, JCXZ, CALL, JMP
  switch (op) {
    case 0x9A:
    case 0xC2:
    case 0xC3:
    case 0xCA:
    case 0xCB:
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case 0xF4:
      return true;
    case 0xFF:
      return ((modrm >> 3) & 7) >= 2 && ((modrm >> 3) & 7) <= 5;
    default:
      return false;
  }
}

// Whether LOCK may go before this instruction: the 386's rule, an
// instruction that reads, changes and writes a memory operand.
bool lockable(std::uint8_t op, std::uint8_t op2, std::uint8_t modrm, std::uint8_t modrm2) {
  const int reg = (modrm >> 3) & 7;
  const bool mem = (modrm >> 6) != 3;
  if (op < 0x38 && (op & 7) <= 1) return mem;  // ADD, OR, ADC, SBB, AND, SUB, XOR to r/m
  switch (op) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
      return mem && reg != 7;  // not CMP
    case 0x86:
    case 0x87:
      return mem;  // XCHG
    case 0xF6:
    case 0xF7:
      return mem && (reg == 2 || reg == 3);  // NOT, NEG
    case 0xFE:
    case 0xFF:
      return mem && reg <= 1;  // INC, DEC
    case 0x0F: {
      const int reg2 = (modrm2 >> 3) & 7;
      const bool mem2 = (modrm2 >> 6) != 3;
      switch (op2) {
        case 0xAB:  // BTS, BTR, BTC
        case 0xB3:
        case 0xBB:
        case 0xB0:  // CMPXCHG, XADD
        case 0xB1:
        case 0xC0:
        case 0xC1:
          return mem2;
        case 0xBA:
          return mem2 && reg2 >= 5;
        case 0xC7:
          return mem2 && reg2 == 1;  // CMPXCHG8B
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

// Called with no exception possible (inside the emulator's translation): a
// look at the instructions from the block's start to where its translation
// must end, for encodings Unicorn 2.0.1 translates into code its generator
// aborts on: a far CALL or JMP with a register operand (FF /3, FF /5 with
// mod 3), and LOCK before an instruction that cannot take it (LOCK CMP, LOCK
// CMPS, LOCK BT with a register operand among them). The chip (the 386)
// refuses both as an invalid opcode, and so they reach the translator: the
// ModRM byte of the first as FF /7's, the opcode of the second as NOP's,
// both undefined encodings that raise an invalid opcode at the instruction.
// (The 80186 runs any instruction after LOCK; here it refuses as the 386.)
// LOCK NEG, which Unicorn translates with the wrong flags, reaches it as
// REP NEG.
void CpuCore::translating(std::uint64_t linear) {
  untranslatable_count_ = 0;
  translating_at_ = static_cast<std::uint32_t>(linear);
  translating_io_ = false;
  translated_ += 1;
  // A block ends within two pages; its instructions at most 512.
  constexpr std::uint32_t kMaxLook = 8192 + 16;
  std::uint8_t code[20];
  std::uint32_t at = static_cast<std::uint32_t>(linear);
  cs_insn* insn = cs_malloc(cs_);
  if (!insn) return;
  for (int n = 0; n < 512 && at - static_cast<std::uint32_t>(linear) < kMaxLook; ++n) {
    for (std::uint32_t i = 0; i < sizeof code; ++i) code[i] = m_.mem.read8(at + i);
    std::size_t k = 0;
    std::size_t lock = sizeof code;  // where the (last) LOCK prefix is
    for (; k < 14 && is_prefix(code[k]); ++k)
      if (code[k] == 0xF0) lock = k;
    const std::uint8_t op = code[k], modrm = code[k + 1];
    const int reg = (modrm >> 3) & 7;
    if (op == 0xFF && (modrm >> 6) == 3 && (reg == 3 || reg == 5)) {
      untranslatable_[untranslatable_count_++] = Untranslatable{at + k + 1, static_cast<std::uint8_t>(modrm | 0x38)};
      break;
    }
    if (lock < k && !lockable(op, code[k + 1], modrm, code[k + 2])) {
      untranslatable_[untranslatable_count_++] = Untranslatable{at + k, 0x90};
      break;
    }
    // LOCK NEG: Unicorn 2.0.1 sets SF, ZF and PF from the operand before
    // the negation. The translator gets a REP prefix in place of the LOCK,
    // which NEG ignores, and translates the plain NEG (nothing else runs
    // between its read and its write).
    // One entry stays free for an encoding above, which must never reach the
    // translator; a block of more LOCK NEGs than fit keeps the flags of the rest.
    if (lock < k && (op == 0xF6 || op == 0xF7) && reg == 3 &&
        untranslatable_count_ + static_cast<int>(std::count(code, code + k, 0xF0)) < kMaxUntranslatable) {
      for (std::size_t i = 0; i < k; ++i)
        if (code[i] == 0xF0)
          untranslatable_[untranslatable_count_++] = Untranslatable{at + static_cast<std::uint32_t>(i), 0xF3};
    }
    const std::uint8_t* p = code;
    std::size_t left = sizeof code;
    std::uint64_t addr = at;
    if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F)) translating_io_ = true;
    if (ends_translation(op, modrm) || !cs_disasm_iter(cs_, &p, &left, &addr, insn)) break;
    at += insn->size;
    ++translated_;
  }
  cs_free(insn, 1);
}

// The block hook's data in the block's code: a cell of the block's own,
// which the block's code counts the block with where it can.
std::uint64_t CpuCore::code_constant(std::uint64_t value, BlockCount* count) {
  if (value != reinterpret_cast<std::uintptr_t>(&any_block_)) return value;
  try {
    cells_.push_back(std::make_unique<BlockCell>());
    BlockCell* cell = cells_.back().get();
    cell->core = this;
    latest_cell_[translating_at_] = cell;
    // A block with I/O always goes to the hook: its code does not count it.
    if (count && !translating_io_) *count = BlockCount{translating_at_, &sums_, &cell->costs};
    return reinterpret_cast<std::uintptr_t>(cell);
  } catch (...) {
    return value;  // no memory for it: the block is looked up in the cache
  }
}

void CpuCore::set_cell(BlockCell& cell, const CacheEntry& e) {
  static_cast<CacheEntry&>(cell) = e;
  BlockCosts& k = cell.costs;
  k.run = e.cost.run;
  k.taken = e.cost.taken;
  k.entry = e.cost.entry;
  k.end = e.end;
  k.count = e.count;
  k.gate = e.block && !(e.key & kSpecialBlock) ? 0 : BlockCosts::kShut;
}

void CpuCore::drop_cells() {
  cells_.clear();
  latest_cell_.clear();
}

std::uint8_t CpuCore::code_byte(std::uint64_t linear, std::uint8_t byte) {
  for (int i = 0; i < untranslatable_count_; ++i)
    if (untranslatable_[i].linear == linear) return untranslatable_[i].byte;
  return byte;
}

// --- hooks: no exception may leave them ---

void CpuCore::stop(Stop why, std::uint32_t addr) {
  stop_ = why;
  stop_addr_ = addr;
  set_stop_time(0);  // any block still reported goes to block_slow, which sees the stop
  uc_emu_stop(uc_);
}

void CpuCore::fail_in_hook() {
  failure_ = std::current_exception();
  stop(Stop::Error, 0);
}

void CpuCore::on_block(uc_struct*, std::uint64_t addr, std::uint32_t size, void* data) {
  auto* cell = static_cast<BlockCell*>(data);
  CpuCore* c = cell->core;
  const auto a = static_cast<std::uint32_t>(addr);
  if (cell == &c->any_block_) return c->block(c->cache_slot(a), nullptr, a, size);
  if (cell->costs.counted) {
    // The block's code counted it, and calls the hook to look: the sums as
    // they were before it, for the hook to count it itself.
    BlockSums& k = c->sums_;
    k.fine = k.was_fine;
    k.next = k.was_next;
    k.taken = k.was_taken;
    k.executed = k.was_executed;
  }
  c->block(*cell, cell, a, size);
}

void CpuCore::block(const CacheEntry& e, BlockCell* own, std::uint32_t addr, std::uint32_t size) {
  // A block seen lately with nothing of its own to look at (block_info_slow)
  // and nothing due before it: its time and count, no more. The guest's
  // time is the one sum that each block depends on the one before for:
  // what the block adds to it is summed first.
  const std::uint64_t key = block_key(addr, size);
  if (e.key == key) {
    // The last block's transfer, taken, and the arrival here.
    const std::uint64_t arrival = addr != sums_.next ? sums_.taken + e.cost.entry : 0;
    const std::uint64_t before = sums_.fine;
    const std::uint64_t start = before + arrival;
    if (static_cast<ns_t>(start >> GuestTime::kFraction) < stop_time_) {
      sums_.fine = before + (arrival + e.cost.run);
      sums_.start = start;
      sums_.next = e.end;
      sums_.taken = e.cost.taken;
      sums_.executed += e.count;
      return;
    }
    sums_.fine = start;
    sums_.next = addr;
  }
  block_slow(addr, size, own);
}

void CpuCore::block_slow(std::uint32_t addr, std::uint32_t size, BlockCell* own) {
  if (stop_ != Stop::None) return;
  if (addr - code_base_ > 0xFFFF) {
    // Outside the code segment last seen: CS has changed, or IP has run
    // past FFFF (the run then stops before the block, and loop() says so).
    code_base_ = live_reg(UC_X86_REG_CS) * 16u;
    if (addr - code_base_ > 0xFFFF) return stop(Stop::Trap, addr);
  }
  if (is_trap(addr)) return stop(Stop::Trap, addr);
  // 0000:0000 is where an empty vector leads (also reached as FFFF:0010).
  if ((addr & (kMemorySize - 1)) == 0 && !stepping_) return stop(Stop::EmptyVector, addr);
  if (translated_ > kTranslationBudget || cells_.size() > kMaxCells) return stop(Stop::Flush, addr);
  try {
    const CacheEntry& b = block_info(addr, size);
    if (own && own->key != b.key) set_cell(*own, b);
    if (b.block->zeroed) {
      const std::uint16_t cs = live_reg(UC_X86_REG_CS);
      machine_error("%s ran away into zeroed memory at %04X:%04X (bytes %s): stopped there", program_.c_str(), cs,
                    static_cast<unsigned>((addr - cs * 16u) & 0xFFFF), bytes_at(addr, 8).c_str());
    }
    if (retranslate_) {
      retranslate_ = false;
      return stop(Stop::Retranslate, addr);
    }
    // The last block's transfer, taken, and the arrival here.
    if (addr != sums_.next) sums_.fine += sums_.taken + b.cost.entry;
    sums_.taken = 0;
    sums_.next = addr;
    // Events, the time limit and interrupts come first, also before a
    // refused instruction: its INT 6 takes time, and a handler that begins
    // with one more raises INT 6 for ever.
    if (now() >= stop_time_ && !shadow_ && attend(addr)) return;
    if (b.refused && addr != refuse_pass_ && (!stepping_ || b.block->refused_addr == addr)) {
      refused_ = b.block;
      return stop(Stop::Refuse186, addr);
    }
    shadow_ = b.ends_in_shadow;
    // The next block looks too: what the instruction shadow put off is due.
    if (shadow_) set_stop_time(0);
    current_ = b.block;
    io_seen_ = 0;
    block_addr_ = addr;
    sums_.start = sums_.fine;
    current_start_ = sums_.fine;
    sums_.fine += b.cost.run;
    if (b.cost.per_cl) sums_.fine += b.cost.per_cl * (live_reg(UC_X86_REG_CL) & 0x1F);
    sums_.next = b.end;
    sums_.taken = b.cost.taken;
    sums_.executed += b.count;
  } catch (...) {
    fail_in_hook();
  }
}

// Between two blocks: events due, the time limit, a pending interrupt. True
// when the run stops before the block at addr.
bool CpuCore::attend(std::uint32_t addr) {
  if (now() > m_.time_limit()) {
    const std::uint16_t cs = live_reg(UC_X86_REG_CS);
    machine_error("%s ran past the virtual time limit of %.3f s without ending (at %04X:%04X)", program_.c_str(),
                  static_cast<double>(m_.time_limit()) / kNsPerSec, cs,
                  static_cast<unsigned>((addr - cs * 16u) & 0xFFFF));
  }
  if (now() >= m_.clock.next_event_time() || m_.realtime()) m_.pass_time(now());
  if (break_requested_ && debug_break(addr)) return true;
  InterruptController* ic = m_.interrupt_controller();
  const bool pending = ic && ic->intr();
  if (pending && (live_reg(UC_X86_REG_FLAGS) & FLAG_IF)) {
    stop(Stop::Interrupt, addr);
    return true;
  }
  const ns_t limit = m_.time_limit();
  set_stop_time(std::min(m_.clock.next_event_time(), limit == kNever ? kNever : limit + 1));
  // In real time the wall clock is looked at now and then.
  if (m_.realtime()) set_stop_time(std::min(stop_time_, now() + 100 * kNsPerUs));
  // A request waiting for IF: every block looks again until IF allows it.
  if (pending) set_stop_time(0);
  return false;
}

// An IN or OUT: the clock first comes up to the instruction's time. A
// failure names the program and the instruction's place.
template <typename Access>
void CpuCore::io_access(const Access& access) {
  // What block_slow noted is of the running block when it started it (a
  // block with I/O always goes there); otherwise the block's start is where.
  const bool noted = current_start_ == sums_.start;
  std::uint32_t at = noted ? block_addr_ : linear(live_reg(UC_X86_REG_CS), live_reg(UC_X86_REG_IP));
  ns_t t = now();
  if (noted && current_ && !current_->io.empty()) {
    const Block::Io& k =
        current_->io[std::min<std::size_t>(static_cast<std::size_t>(io_seen_), current_->io.size() - 1)];
    ++io_seen_;
    t = block_start() + time_.offset(k.clocks, k.index);
    at += k.offset;
  }
  try {
    m_.pass_time(t);
    m_.note_change();
    set_stop_time(0);  // the access may have raised a request or moved an event
    if (m_.trace()) trace_place(live_reg(UC_X86_REG_CS), at, t);
    access();
  } catch (const MachineError& e) {
    std::uint16_t cs = live_reg(UC_X86_REG_CS);
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", cs, static_cast<unsigned>((at - cs * 16u) & 0xFFFF));
    failure_ = std::make_exception_ptr(MachineError(program_ + " at " + where + ": " + e.what()));
    stop(Stop::Error, 0);
  } catch (...) {
    fail_in_hook();
  }
}

std::uint32_t CpuCore::on_in(uc_struct*, std::uint32_t port, int size, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  auto p = static_cast<std::uint16_t>(port);
  std::uint32_t v = 0xFFFFFFFFu;
  c->io_access([&] {
    IoBus& io = c->m_.io;
    if (size == 1) {
      v = io.in8(p);
    } else if (size == 2) {
      v = io.in16(p);
    } else {
      v = io.in16(p) | (static_cast<std::uint32_t>(io.in16(static_cast<std::uint16_t>(p + 2))) << 16);
    }
  });
  return v;
}

void CpuCore::on_out(uc_struct*, std::uint32_t port, int size, std::uint32_t value, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  auto p = static_cast<std::uint16_t>(port);
  c->io_access([&] {
    IoBus& io = c->m_.io;
    if (size == 1) {
      io.out8(p, static_cast<std::uint8_t>(value));
    } else {
      io.out16(p, static_cast<std::uint16_t>(value));
      if (size == 4) io.out16(static_cast<std::uint16_t>(p + 2), static_cast<std::uint16_t>(value >> 16));
    }
  });
}

void CpuCore::on_intr(uc_struct* uc, std::uint32_t intno, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  if (c->stop_ != Stop::None) return;
  std::uint32_t ip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &ip);
  c->intno_ = intno;
  c->intr_ip_ = static_cast<std::uint16_t>(ip);
  c->intr_eip_ = ip;
  // A divide error stops with IP at the division; INT n, INT3 and INTO past themselves.
  bool fault = false;
  if (intno == 0) {
    std::uint32_t at = linear(c->live_reg(UC_X86_REG_CS), static_cast<std::uint16_t>(ip));
    std::size_t k = 0;
    while (k < 4 && is_prefix(c->m_.mem.read8(at + k))) ++k;
    std::uint8_t op = c->m_.mem.read8(at + k);
    std::uint8_t modrm = c->m_.mem.read8(at + k + 1);
    fault = (op == 0xF6 || op == 0xF7) && ((modrm >> 3) & 7) >= 6;
  }
  c->stop(fault ? Stop::Fault : Stop::SoftInt, 0);
}

// The emulator reports every interrupt 6 here, INT 6 (CD 06) too, with IP
// at the instruction: that one is an INT n, taken with IP past it.
bool CpuCore::on_invalid(uc_struct* uc, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  if (c->stop_ != Stop::None) return false;
  std::uint32_t ip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &ip);
  const std::uint32_t at = linear(c->live_reg(UC_X86_REG_CS), static_cast<std::uint16_t>(ip));
  std::uint32_t k = 0;
  while (k < 14 && is_prefix(c->m_.mem.read8(at + k))) ++k;
  const bool int6 = c->m_.mem.read8(at + k) == 0xCD && c->m_.mem.read8(at + k + 1) == 6;
  if (int6) ip += k + 2;
  c->intno_ = 6;
  c->intr_ip_ = static_cast<std::uint16_t>(ip);
  c->intr_eip_ = ip;
  c->stop(int6 ? Stop::SoftInt : Stop::Fault, 0);
  return true;
}

// --- the run loop ---

void CpuCore::refresh_traps() {
  if (trap_generation_ == m_.handler_generation()) return;
  trap_generation_ = m_.handler_generation();
  forget_entries();  // their entries say which blocks start at a trap
  std::fill(traps_.begin(), traps_.end(), 0);
  trap_far_.clear();
  for (std::uint32_t far : m_.handler_addresses()) {
    std::uint32_t lin = linear(static_cast<std::uint16_t>(far >> 16), static_cast<std::uint16_t>(far));
    traps_[lin >> 6] |= 1ull << (lin & 63);
    trap_far_[lin] = far;
  }
}

void CpuCore::dispatch(std::uint8_t vector, std::uint16_t return_ip, const char* what, int site_ip) {
  std::uint32_t target = m_.mem.vector(vector);
  if (target == 0 && !stepping_) {
    std::uint16_t cs = regs().cs;
    const std::uint16_t ip = site_ip >= 0 ? static_cast<std::uint16_t>(site_ip) : return_ip;
    std::uint32_t at = linear(cs, ip);
    machine_error("%s: %s at %04X:%04X (bytes %s) went through vector 0x%02X, which is empty (0000:0000)",
                  program_.c_str(), what, cs, ip, bytes_at(at, 4).c_str(), vector);
  }
  dispatched_to_ = target;
  dispatched_vector_ = vector;
  GuestRegs& g = regs();
  std::uint16_t flags = chip_flags(model_, g.flags);
  push(flags);
  push(g.cs);
  push(return_ip);
  g.flags = static_cast<std::uint16_t>(flags & ~(FLAG_IF | FLAG_TF));
  g.cs = static_cast<std::uint16_t>(target >> 16);
  g.ip = static_cast<std::uint16_t>(target);
}

// Unicorn lets IP run on past FFFF, into the next 64 KiB, where the chip
// would wrap it (the 80186) or fault (the 386): the run stops there, saying so.
void CpuCore::ran_off_segment() {
  const std::uint16_t cs = regs().cs;
  machine_error("%s ran off the end of its code segment at %04X:FFFF without ending", program_.c_str(), cs);
}

void CpuCore::refuse_or_raise_186() {
  std::uint16_t cs = regs().cs;
  std::uint16_t ip = regs().ip;
  std::uint32_t at = linear(cs, ip);
  const std::uint8_t vector = refused_ ? refused_->refused_vector : 6;
  if (m_.mem.vector(vector) == 0) {
    // The instruction's length, for the message.
    std::uint8_t code[16];
    for (int i = 0; i < 16; ++i) code[i] = m_.mem.read8(at + static_cast<std::uint32_t>(i));
    cs_insn* insn = nullptr;
    std::size_t n = cs_disasm(cs_, code, sizeof code, at, 1, &insn);
    int len = n ? static_cast<int>(insn[0].size) : 1;
    if (n) cs_free(insn, n);
    if (vector == 7)
      machine_error(
          "%s: the instruction at %04X:%04X (bytes %s) is a coprocessor (ESC) instruction, which the Am186ES has no "
          "interface for: it raises INT 7, and vector 0x07 is empty",
          program_.c_str(), cs, ip, bytes_at(at, len).c_str());
    if (model_ == CpuModel::i80386)
      machine_error(
          "%s: the instruction at %04X:%04X (bytes %s) is not one the 386 has (a 486 or later or an undefined "
          "instruction): it "
          "raises INT 6, and vector 0x06 is empty",
          program_.c_str(), cs, ip, bytes_at(at, len).c_str());
    machine_error(
        "%s: the instruction at %04X:%04X (bytes %s) is not one the 80186 has; this program needs a 386 (--cpu=386)",
        program_.c_str(), cs, ip, bytes_at(at, len).c_str());
  }
  dispatch(vector, ip, vector == 7 ? "an ESC instruction" : "an instruction the processor lacks");
}

void CpuCore::entered_empty_vector() {
  // current_ is still the block that came here: its last instruction is the
  // far CALL, JMP, RET or IRET that did.
  GuestRegs& g = regs();
  if (!current_)
    machine_error("%s went to 0000:0000, where an empty vector leads (from where is not known)", program_.c_str());
  const std::uint32_t at = current_->last_addr;
  std::uint8_t code[16];
  for (int i = 0; i < 16; ++i) code[i] = m_.mem.read8(at + static_cast<std::uint32_t>(i));
  std::size_t k = 0;
  int seg = -1;  // a segment override: 0 ES, 1 CS, 2 SS, 3 DS
  while (k < 15 && is_prefix(code[k])) {
    if (code[k] == 0x26 || code[k] == 0x2E || code[k] == 0x36 || code[k] == 0x3E) seg = (code[k] - 0x26) >> 3;
    ++k;
  }
  const std::uint8_t op = code[k], modrm = code[k + 1];
  const int reg = (modrm >> 3) & 7, mod = modrm >> 6, rm = modrm & 7;
  cs_insn* insn = nullptr;
  std::size_t n = cs_disasm(cs_, code, sizeof code, at, 1, &insn);
  const int len = n ? static_cast<int>(insn[0].size) : 1;
  if (n) cs_free(insn, n);
  const char* what = "a far transfer";
  bool call = false;
  if (op == 0x9A || (op == 0xFF && reg == 3)) what = "a far CALL", call = true;
  if (op == 0xEA || (op == 0xFF && reg == 5)) what = "a far JMP";
  if (op == 0xCA || op == 0xCB) what = "a far RET";
  if (op == 0xCF) what = "an IRET";
  // Where it is: a far CALL stacked its return address; otherwise the frame
  // on the stack names the segment when it fits the address.
  const std::uint16_t ret_ip = m_.mem.read16(g.ss, g.sp),
                      ret_cs = m_.mem.read16(g.ss, static_cast<std::uint16_t>(g.sp + 2));
  std::uint16_t site_cs = ret_cs;
  std::uint16_t site_ip = static_cast<std::uint16_t>(at - ret_cs * 16u);
  const bool placed = call ? linear(ret_cs, static_cast<std::uint16_t>(ret_ip - len)) == (at & (kMemorySize - 1))
                           : at - ret_cs * 16u <= 0xFFFF;
  if (call) site_ip = static_cast<std::uint16_t>(ret_ip - len);
  char where[32];
  if (placed) {
    std::snprintf(where, sizeof where, "%04X:%04X", site_cs, site_ip);
  } else {
    std::snprintf(where, sizeof where, "linear address %05Xh", at & (kMemorySize - 1));
  }
  if (op == 0xFF && mod != 3) {
    // The vector it took its target from: the memory operand.
    std::uint16_t ea = 0;
    const std::uint16_t bx = g.bx, bp = g.bp, si = g.si, di = g.di;
    const std::uint16_t base[8] = {static_cast<std::uint16_t>(bx + si),
                                   static_cast<std::uint16_t>(bx + di),
                                   static_cast<std::uint16_t>(bp + si),
                                   static_cast<std::uint16_t>(bp + di),
                                   si,
                                   di,
                                   bp,
                                   bx};
    if (mod == 0 && rm == 6) {
      ea = static_cast<std::uint16_t>(code[k + 2] | code[k + 3] << 8);
    } else {
      ea = base[rm];
      if (mod == 1) ea = static_cast<std::uint16_t>(ea + static_cast<std::int8_t>(code[k + 2]));
      if (mod == 2) ea = static_cast<std::uint16_t>(ea + (code[k + 2] | code[k + 3] << 8));
    }
    const bool stack = rm == 2 || rm == 3 || (rm == 6 && mod != 0);
    const std::uint16_t segs[4] = {g.es, site_cs, g.ss, g.ds};
    const std::uint16_t s = seg >= 0 ? segs[seg] : stack ? g.ss : g.ds;
    const std::uint32_t from = linear(s, ea);
    if (from < 0x400 && from % 4 == 0)
      machine_error("%s: %s at %s (bytes %s) went through vector 0x%02X, which is empty (0000:0000)", program_.c_str(),
                    what, where, bytes_at(at, len).c_str(), from / 4);
  }
  machine_error("%s: %s at %s (bytes %s) went to 0000:0000, where an empty vector leads", program_.c_str(), what, where,
                bytes_at(at, len).c_str());
}

void CpuCore::add_rule_hook(std::uint32_t addr) {
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuCore::on_rule), this, addr, addr) == UC_ERR_OK)
    rule_hooks_.push_back(h);
}

void CpuCore::add_rule_hooks(const Block& b) {
  auto hooked = [](const RuleSite& s) { return s.rule != ChipRule::None || s.ends_push_sp || s.ends_rotate; };
  for (const Block::Rule& r : b.rules) {
    RuleSite& site = rule_sites_[r.addr];
    const bool fresh = !hooked(site);
    site.rule = r.rule;
    if (fresh) add_rule_hook(r.addr);
    if (r.rule == ChipRule::PushSp || r.rule == ChipRule::RotateCarry) {
      // A second hook at the next instruction, which may start the next
      // block (its translation is dropped too).
      const std::uint32_t after = r.addr + r.size;
      site.after = after;
      RuleSite& next = rule_sites_[after];
      const bool next_fresh = !hooked(next);
      (r.rule == ChipRule::PushSp ? next.ends_push_sp : next.ends_rotate) = true;
      if (next_fresh) add_rule_hook(after);
      retranslate_end_ = std::max(retranslate_end_, after + 1);
    }
  }
  retranslate_ = true;
}

void CpuCore::start_rotate(std::uint32_t addr) {
  std::uint8_t code[16];
  for (std::uint32_t i = 0; i < sizeof code; ++i) code[i] = m_.mem.read8(addr + i);
  RotateRegs r;
  r.bx = live_reg(UC_X86_REG_BX);
  r.bp = live_reg(UC_X86_REG_BP);
  r.si = live_reg(UC_X86_REG_SI);
  r.di = live_reg(UC_X86_REG_DI);
  r.es = live_reg(UC_X86_REG_ES);
  r.cs = live_reg(UC_X86_REG_CS);
  r.ss = live_reg(UC_X86_REG_SS);
  r.ds = live_reg(UC_X86_REG_DS);
  r.cl = static_cast<std::uint8_t>(live_reg(UC_X86_REG_CL));
  rotate_ = RotateCarry{};
  if (rotate_carry_at(code, sizeof code, r, &rotate_)) rotate_pending_ = rule_sites_[addr].after;
}

// At the instruction after the rotation: OF from its result.
void CpuCore::finish_rotate() {
  rotate_pending_ = 0;
  std::uint32_t result = 0;
  if (rotate_.memory) {
    for (int i = 0; i < rotate_.width / 8; ++i)
      result |= static_cast<std::uint32_t>(m_.mem.read8(rotate_.address + static_cast<std::uint32_t>(i))) << (8 * i);
  } else {
    static const int kIds8[8] = {UC_X86_REG_AL, UC_X86_REG_CL, UC_X86_REG_DL, UC_X86_REG_BL,
                                 UC_X86_REG_AH, UC_X86_REG_CH, UC_X86_REG_DH, UC_X86_REG_BH};
    static const int kIds16[8] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_BX,
                                  UC_X86_REG_SP, UC_X86_REG_BP, UC_X86_REG_SI, UC_X86_REG_DI};
    static const int kIds32[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                  UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    const int* ids = rotate_.width == 8 ? kIds8 : rotate_.width == 16 ? kIds16 : kIds32;
    uc_reg_read(uc_, ids[rotate_.reg], &result);
    if (rotate_.width < 32) result &= (1u << rotate_.width) - 1;
  }
  std::uint32_t flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  const std::uint32_t chip = rotate_carry_flags(rotate_, result, flags);
  if (chip == flags) return;
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &chip);
  if (regs_loaded_) regs_.flags = held_.flags = static_cast<std::uint16_t>(chip);
}

void CpuCore::on_rule(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  const auto addr = static_cast<std::uint32_t>(address);
  auto it = c->rule_sites_.find(addr);
  if (it == c->rule_sites_.end()) return;
  const RuleSite& site = it->second;
  if (site.ends_push_sp && c->push_sp_pending_ == addr) {
    // The PUSH SP before has pushed SP as it was: the chip pushes it as it is.
    c->push_sp_pending_ = 0;
    const std::uint16_t ss = c->live_reg(UC_X86_REG_SS), sp = c->live_reg(UC_X86_REG_SP);
    c->m_.mem.write16(ss, sp, sp);
  }
  if (site.ends_rotate && c->rotate_pending_ == addr) c->finish_rotate();
  if (site.rule == ChipRule::PushSp) {
    c->push_sp_pending_ = site.after;
  } else if (site.rule == ChipRule::PushFlags) {
    std::uint32_t flags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    const std::uint32_t chip = c->model_ == CpuModel::i80186 ? flags | 0xF000 : flags & ~0x240000u;
    if (chip != flags) uc_reg_write(uc, UC_X86_REG_EFLAGS, &chip);
  } else if (site.rule == ChipRule::RotateCarry) {
    c->start_rotate(addr);
  }
}

void CpuCore::run_host_code(const std::function<void()>& fn) {
  m_.pass_time(now());
  {
    // Host code acknowledges interrupts itself at its seam calls.
    bool was = m_.set_guest_owns_interrupts(false);
    struct Restore {
      Machine& m;
      bool was;
      ~Restore() { m.set_guest_owns_interrupts(was); }
    } restore{m_, was};
    fn();
  }
  catch_up(m_.clock.now());
}

void CpuCore::run_rom_step(std::uint32_t far) {
  Regs r = host_regs();
  r.flags = static_cast<std::uint16_t>(regs().flags | FLAG_FIXED);
  run_host_code([&] { m_.call_rom_step(far, r); });
  set_host_regs(r);
  GuestRegs& g = regs();
  g.flags = chip_flags(model_, r.flags);
  g.ip = static_cast<std::uint16_t>(g.ip + 1);
}

void CpuCore::enter_host_handler(std::uint32_t far) {
  // The frame the guest stacked: IP, CS, FLAGS.
  const std::uint16_t ss = regs().ss, sp = regs().sp;
  Regs r = host_regs();
  r.flags = static_cast<std::uint16_t>(m_.mem.read16(ss, static_cast<std::uint16_t>(sp + 4)) | FLAG_FIXED);
  m_.set_flags(regs().flags);
  // What the handler's looks read: its vector (when one holds it) and AH. The
  // place they are made from: the guest's return address with every register
  // it called with, so that a loop that changes a register between two calls
  // is not taken for one that waits.
  std::uintptr_t what = Machine::kLookInt | (static_cast<std::uintptr_t>(far) << 16) | r.ah();
  if (far == dispatched_to_) {
    what |= static_cast<std::uintptr_t>(dispatched_vector_) << 8;
  } else {
    for (unsigned n = 0; n < 256; ++n) {
      if (m_.mem.vector(static_cast<std::uint8_t>(n)) == far) {
        what |= static_cast<std::uintptr_t>(n) << 8;
        break;
      }
    }
  }
  const std::uint16_t ret_ip = m_.mem.read16(ss, sp), ret_cs = m_.mem.read16(ss, static_cast<std::uint16_t>(sp + 2));
  std::uintptr_t site = (static_cast<std::uintptr_t>(ret_cs) << 16) | ret_ip;
  for (std::uint16_t v : {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es, ss, sp, r.flags})
    site = (site ^ v) * 0x100000001B3ull;
  site |= 1;  // never 0, which names no place
  const std::uint32_t outer_caller = m_.guest_caller();
  m_.set_guest_caller((static_cast<std::uint32_t>(ret_cs) << 16) | ret_ip);
  struct Restore {
    Machine& m;
    std::uint32_t caller;
    ~Restore() { m.set_guest_caller(caller); }
  } restore{m_, outer_caller};
  if (m_.trace()) trace_place(ret_cs, linear(ret_cs, int_start(ret_cs, ret_ip)), now());
  run_host_code([&] { m_.call_host_handler(far, r, what, site); });
  set_host_regs(r);
  std::uint16_t ip = pop();
  std::uint16_t cs = pop();
  pop();  // the stacked flags: the handler's return gave r.flags
  GuestRegs& g = regs();
  g.cs = cs;
  g.ip = ip;
  g.flags = chip_flags(model_, r.flags);
}

void CpuCore::halt_wait() {
  InterruptController* ic = m_.interrupt_controller();
  m_.pass_time(now());
  while (!(ic && ic->intr())) {
    if (break_requested_) {
      regs().ip = static_cast<std::uint16_t>(regs().ip - 1);  // the debugger stops it at its HLT
      return;
    }
    m_.wait_for_event();
    catch_up(m_.clock.now());
  }
}

void CpuCore::loop(std::uint32_t return_trap) {
  ++depth_;
  bool was = m_.set_guest_owns_interrupts(true);
  struct Leave {
    CpuCore& c;
    bool was;
    ~Leave() {
      c.m_.set_guest_owns_interrupts(was);
      --c.depth_;
    }
  } leave{*this, was};
  catch_up(m_.clock.now());
  for (;;) {
    refresh_traps();
    std::uint16_t cs = regs().cs;
    std::uint16_t ip = regs().ip;
    std::uint32_t begin = linear(cs, ip);
    if (is_trap(begin)) {
      std::uint32_t far = (static_cast<std::uint32_t>(cs) << 16) | ip;
      if (!m_.has_handler(far)) far = trap_far_[begin];
      if (return_trap != 0 && far == return_trap) {
        m_.pass_time(now());  // host code goes on at the guest's time
        return;
      }
      if (far == return_trap_)
        machine_error("%s returned to host code that did not call it (at %s)", program_.c_str(), where().c_str());
      if (m_.is_rom_step(far)) {
        run_rom_step(far);
      } else {
        enter_host_handler(far);
      }
      if (!debug_.hold) debug_.moved = true;
      continue;
    }
    if (debugger_ && debug_check(begin)) continue;
    stop_ = Stop::None;
    failure_ = nullptr;
    set_stop_time(0);
    code_base_ = cs * 16u;
    shadow_ = false;
    current_ = nullptr;
    if (translated_ > kTranslationBudget || cells_.size() > kMaxCells) {
      uc_ctl_flush_tlb(uc_);  // every translation dropped (see kTranslationBudget)
      translated_ = 0;
      drop_cells();
    }
    const std::uint64_t until = until_;
    until_ = kUntil;
    const Block* passed = refused_;
    if (inputs_) end_noting_if_over();
    store_regs();
    uc_err err = uc_emu_start(uc_, begin, until, 0, 0);
    refuse_pass_ = kNoAddress;
    if (failure_) std::rethrow_exception(failure_);
    // The run stopped before the instruction after an RCL or RCR by a count
    // had its hook run (a step, a stop before the next block): OF now. (A
    // stop inside a hook leaves EIP behind: stop_addr_ says where.)
    if (rotate_pending_ != 0 &&
        (stop_ == Stop::None ? live_reg(UC_X86_REG_CS) * 16u + live_eip() : stop_addr_) == rotate_pending_)
      finish_rotate();
    if (until != kUntil && stop_ == Stop::None && err == UC_ERR_OK &&
        regs().cs * 16u + live_eip() == passed->refused_addr) {
      // Stopped at the end address, the refused instruction: the block
      // translated afresh ended there, and its hook counted only what ran.
      if (live_eip() > 0xFFFF) ran_off_segment();
      continue;
    }
    switch (stop_) {
      case Stop::EmptyVector:
        entered_empty_vector();
      case Stop::Retranslate: {
        // The block runs again from its start, translated with its rule hooks.
        GuestRegs& g = regs();
        g.ip = static_cast<std::uint16_t>(stop_addr_ - g.cs * 16u);
        uc_ctl_remove_cache(uc_, stop_addr_, std::max<std::uint64_t>(stop_addr_ + 1ull, retranslate_end_));
        retranslate_end_ = 0;
        continue;
      }
      case Stop::Stepped: {
        if (push_sp_pending_ != 0 &&
            push_sp_pending_ == stop_addr_) {  // the step ended before the PUSH SP rule's second hook
          push_sp_pending_ = 0;
          m_.mem.write16(regs().ss, regs().sp, regs().sp);
        }
        GuestRegs& g = regs();
        g.ip = static_cast<std::uint16_t>(stop_addr_ - g.cs * 16u);
        return;
      }
      case Stop::Trap:
      case Stop::Interrupt:
      case Stop::Refuse186:
      case Stop::Flush: {
        // Stopped before the block at stop_addr_: that is where the guest is.
        GuestRegs& g = regs();
        if (stop_addr_ - g.cs * 16u > 0xFFFF) ran_off_segment();
        g.ip = static_cast<std::uint16_t>(stop_addr_ - g.cs * 16u);
        if (stop_ == Stop::Interrupt) {
          m_.note_change();
          const std::uint8_t vector = m_.interrupt_controller()->inta();
          if (m_.trace()) trace_interrupt(vector, g.ip, true);
          if (debug_.stepping) debug_interrupt_taken();
          dispatch(vector, g.ip, "a hardware interrupt");
        } else if (stop_ == Stop::Refuse186) {
          if (refused_->refused_addr == stop_addr_) {
            // The chip's INT 6 takes it about 50 clocks, some ten instructions' time.
            sums_.fine += static_cast<std::uint64_t>(time_.offset(50, 10)) << GuestTime::kFraction;
            set_stop_time(0);
            refuse_or_raise_186();
          } else {
            // The instructions before the refused one run first: a run that
            // ends at its address, for which the block is translated again
            // (a translation ends at the end address). Not a run limited by
            // a count of instructions: the emulator drops every translation
            // when a run starts or stops counting.
            until_ = refused_->refused_addr;
            refuse_pass_ = stop_addr_;
            uc_ctl_remove_cache(uc_, static_cast<std::uint64_t>(stop_addr_),
                                static_cast<std::uint64_t>(refused_->refused_addr) + 1);
          }
        }
        break;
      }
      case Stop::SoftInt:
        if (intno_ == 0 || (intno_ >= 8 && intno_ <= 13)) exceptions_->forget(intno_);
        // Past an INT instruction that ends the segment IP wraps to 0; one
        // that starts past its end ran off it.
        if (intr_eip_ > 0x10001) ran_off_segment();
        regs().ip = intr_ip_;
        if (m_.trace()) trace_interrupt(static_cast<std::uint8_t>(intno_), intr_ip_, false);
        {
          // The INT n, INT3 or INTO itself, for a message.
          const std::uint32_t after = linear(regs().cs, intr_ip_);
          int site = intr_ip_;
          if (m_.mem.read8(after - 2) == 0xCD && m_.mem.read8(after - 1) == intno_)
            site = static_cast<std::uint16_t>(intr_ip_ - 2);
          else if (m_.mem.read8(after - 1) == 0xCC || m_.mem.read8(after - 1) == 0xCE)
            site = static_cast<std::uint16_t>(intr_ip_ - 1);
          dispatch(static_cast<std::uint8_t>(intno_), intr_ip_, "an INT instruction", site);
        }
        break;
      case Stop::Fault:
        exceptions_->forget(intno_);
        if (intr_eip_ > 0xFFFF) ran_off_segment();
        regs().ip = intr_ip_;
        dispatch(static_cast<std::uint8_t>(intno_), intr_ip_, intno_ == 0 ? "a divide error" : "an invalid opcode");
        break;
      case Stop::Error:
        break;
      case Stop::Debug: {
        // Stopped before the instruction at stop_addr_: the rest of its block did not run.
        GuestRegs& g = regs();
        g.ip = static_cast<std::uint16_t>(stop_addr_ - g.cs * 16u);
        sums_.fine = static_cast<std::uint64_t>(debug_.stopped_time) << GuestTime::kFraction;
        sums_.executed -= debug_.unrun;
        debug_.unrun = 0;
        // The rest of the block starts where the guest stopped, with no transfer to it.
        sums_.next = stop_addr_;
        sums_.taken = 0;
        break;
      }
      case Stop::None: {
        if (err != UC_ERR_OK)
          machine_error("%s: the CPU stopped at %s: %s (bytes %s)", program_.c_str(), where().c_str(), uc_strerror(err),
                        bytes_at(linear(regs().cs, regs().ip), 4).c_str());
        // The run ends by itself only at HLT, with IP past it.
        std::uint16_t flags = regs().flags;
        if (!(flags & FLAG_IF)) {
          if (return_trap != 0)
            machine_error("%s halted with interrupts disabled (at %s)", program_.c_str(), where().c_str());
          m_.pass_time(now());
          return;
        }
        halt_wait();
        break;
      }
    }
    if (stepping_) return;
  }
}

GuestRegs CpuCore::run(const GuestRegs& start) {
  forget_code();
  write_regs(start);
  if (debugger_) return debug_run();
  loop(0);
  return read_regs();
}

GuestRegs CpuCore::step(const GuestRegs& start) {
  forget_code();
  write_regs(start);
  stepping_ = true;
  // As the emulator sees the address (code below 64 KiB may run at its alias above 1 MiB).
  const std::uint32_t from = static_cast<std::uint32_t>(start.cs) * 16u + start.ip;
  step_from_ = from;
  step_calls_ = 0;
  step_repeats_ = false;
  std::uint8_t code[16];
  for (std::uint32_t k = 0; k < sizeof code; ++k) code[k] = m_.mem.read8(from + k);
  for (std::uint8_t b : code) {
    if (b == 0xF2 || b == 0xF3) step_repeats_ = true;
    if (!is_prefix(b)) break;
  }
  // A hook on every instruction while the step runs: the run stops at the
  // next instruction.
  uc_hook code_hook = 0;
  uc_hook_add(uc_, &code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuCore::on_step_code), this, 1, 0);
  struct Leave {
    CpuCore& c;
    uc_hook h;
    ~Leave() {
      c.stepping_ = false;
      uc_hook_del(c.uc_, h);
    }
  } leave{*this, code_hook};
  loop(0);
  return read_regs();
}

void CpuCore::on_step_code(uc_struct*, std::uint64_t addr, std::uint32_t, void* self) {
  auto* c = static_cast<CpuCore*>(self);
  if (c->stop_ != Stop::None) return;
  const std::uint32_t cx = c->live_reg(UC_X86_REG_CX), sp = c->live_reg(UC_X86_REG_SP);
  if (static_cast<std::uint32_t>(addr) != c->step_from_)
    return c->stop(Stop::Stepped, static_cast<std::uint32_t>(addr));
  // At the instruction again: a repeated string instruction's next element,
  // the emulator starting it again (nothing changed), or a jump, call or
  // LOOP to itself, which has run once when CX or SP changed (a jump to
  // itself that changes nothing ends the step after a while).
  const std::uint32_t state = cx << 16 | sp;
  if (c->step_calls_++ == 0) {
    c->step_state_ = state;
  } else if ((!c->step_repeats_ && state != c->step_state_) || c->step_calls_ > 100000) {
    c->stop(Stop::Stepped, static_cast<std::uint32_t>(addr));
  }
}

void CpuCore::call_guest(std::uint32_t target, Regs& host) {
  GuestRegs saved = read_regs();
  struct Restore {
    CpuCore& c;
    const GuestRegs& saved;
    ~Restore() { c.write_regs(saved); }
  } restore{*this, saved};
  GuestRegs r = saved;
  if (depth_ == 0) {
    // No guest code is running: a stack of the core's own.
    r.ss = kNativeCallStackSeg;
    r.sp = kNativeCallStackTop;
  }
  r.cs = static_cast<std::uint16_t>(return_trap_ >> 16);
  r.ip = static_cast<std::uint16_t>(return_trap_);
  r.flags = m_.flags();
  write_regs(r);
  set_host_regs(host);
  push(chip_flags(model_, host.flags));
  push(r.cs);
  push(r.ip);
  regs().cs = static_cast<std::uint16_t>(target >> 16);
  regs().ip = static_cast<std::uint16_t>(target);
  loop(return_trap_);
  std::uint16_t flags = static_cast<std::uint16_t>(regs().flags | FLAG_FIXED);
  host = host_regs();
  host.flags = flags;
}

}  // namespace mach
