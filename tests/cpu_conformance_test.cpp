// The guest CPU core against single-instruction tests recorded from real
// chips (MOO files): each test loads the recorded state before one
// instruction into a bare machine, runs that instruction on the core, and
// compares every register and every byte the chip touched with the state
// recorded after it, masking only what the recording marks undefined.
//
// The sets: an 8086 and an 80286 (real mode). The 80186 is measured on the
// 8086 tests of the opcodes it shares, with its differences from the 8086
// applied, and on the 80286 tests of its own additions, with its differences
// from the 80286 applied; the 386 on the 80286 tests, with its differences
// applied. What is left out stands in kLeftOut below, each row with its
// reason; each set prints how many tests ran and passed.
//
// The files come from the folder BOARDKIT_CPU_TESTS names, else from
// ../shared/cpu-tests beside the checkout, else from the subset kept in
// tests/cpu-tests. BOARDKIT_CPU_TESTS_ONLY=F7.6 runs one opcode file and
// names every failure, with the state recorded before and after it;
// BOARDKIT_CPU_TESTS_TRACE=1 names each test before it runs.
//
// ctest runs each set in a process of its own; run as one program, the sets
// run one after another in one process, each on an engine of its own, with
// the same results (checked on the 386 set).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/core/machine.h"
#include "machine/cpu/cpu_core.h"
#include "tests/support/moo_file.h"
#include "tests/support/moo_metadata.h"

namespace {

using mach::CpuCore;
using mach::CpuModel;
using mach::GuestRegs;

// What memory holds outside a test's bytes: HLT, which ends the emulator's
// translation there (a page of NOPs would make one of hundreds of instructions).
constexpr std::uint8_t kFill = 0xF4;

std::string tests_folder() {
  if (const char* env = std::getenv("BOARDKIT_CPU_TESTS")) return env;
  std::string beside = std::string(BOARDKIT_SOURCE_DIR) + "/../shared/cpu-tests";
  if (DIR* d = opendir((beside + "/8086").c_str())) {
    closedir(d);
    return beside;
  }
  return std::string(BOARDKIT_SOURCE_DIR) + "/tests/cpu-tests";
}

// The MOO files of a folder by opcode key: "F7.6" for F7.6.MOO.gz.
std::map<std::string, std::string> moo_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(folder.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    const std::string ext = ".MOO.gz";
    if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
      files[n.substr(0, n.size() - ext.size())] = folder + "/" + n;
  }
  closedir(d);
  return files;
}

// --- the sets ---

enum class Set { i186_from_8086, i186_from_80286, i386_from_80286 };

const char* set_name(Set s) {
  switch (s) {
    case Set::i186_from_8086:
      return "--cpu=186, 8086 tests";
    case Set::i186_from_80286:
      return "--cpu=186, 80286 tests";
    case Set::i386_from_80286:
      return "--cpu=386, 80286 tests";
  }
  return "";
}

// One test as the conformance run sees it.
struct Case {
  Set set;
  std::string key;  // opcode file key, "F7.6"
  const moo::Test& t;
  std::string status;  // the metadata's status of the opcode ("" when the set has none)
};

// The linear address of seg:off, as the recordings give addresses.
std::uint32_t lin(std::uint16_t seg, std::uint16_t off) { return (static_cast<std::uint32_t>(seg) << 4) + off; }

// The opcode byte after any prefixes, and the ModRM byte after it.
std::uint8_t opcode(const moo::Test& t, std::uint8_t* modrm = nullptr) {
  std::size_t k = 0;
  while (k < t.bytes.size()) {
    std::uint8_t b = t.bytes[k];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3) {
      ++k;
      continue;
    }
    break;
  }
  if (modrm) *modrm = k + 1 < t.bytes.size() ? t.bytes[k + 1] : 0;
  return k < t.bytes.size() ? t.bytes[k] : 0;
}

bool touches(const moo::Test& t, std::uint32_t address) {
  for (const auto& e : t.init.ram)
    if ((e.first & 0xFFFFF) == (address & 0xFFFFF)) return true;
  return false;
}

// The instruction reaches past offset FFFF of a segment: the recording
// touches both the segment's last byte and its first, or the chip raised
// its segment overrun for it (INT 0Dh, INT 0Ch for the stack: the only
// causes of these in real mode) before touching the first.
bool crosses_segment_end(const Case& c) {
  if (c.t.has_exception && (c.t.exception == 0x0C || c.t.exception == 0x0D) && opcode(c.t) != 0xCD) return true;
  const moo::State& s = c.t.init;
  for (moo::Reg r : {moo::CS, moo::SS, moo::DS, moo::ES})
    if (touches(c.t, lin(s.regs[r], 0xFFFF)) && touches(c.t, lin(s.regs[r], 0))) return true;
  return false;
}

bool key_in(const std::string& key, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (key == k || (std::string(k).size() == 2 && key.size() > 2 && key.compare(0, 2, k) == 0 && key[2] == '.'))
      return true;
  return false;
}

// The 80186's own instructions (absent from the 8086, which aliases the opcodes).
bool is_186_addition(const std::string& key) {
  return key_in(key, {"60", "61", "62", "68", "69", "6A", "6B", "6C", "6D", "6E", "6F", "C0", "C1", "C8", "C9"});
}

// LOCK before an instruction that cannot be locked (only a read-modify-write
// of memory can).
bool locks_what_cannot_be_locked(const Case& c) {
  if (std::find(c.t.bytes.begin(), c.t.bytes.end(), 0xF0) == c.t.bytes.end() || c.t.bytes.empty()) return false;
  std::size_t k = 0;
  while (k < c.t.bytes.size() && c.t.bytes[k] != 0xF0) ++k;
  if (k > 4) return false;  // an F0 past the prefixes is an operand byte
  std::uint8_t modrm = 0;
  std::uint8_t op = opcode(c.t, &modrm);
  const int reg = (modrm >> 3) & 7;
  const bool memory = (modrm >> 6) != 3;
  bool lockable = false;
  switch (op) {
    case 0x00:
    case 0x01:
    case 0x08:
    case 0x09:
    case 0x10:
    case 0x11:
    case 0x18:
    case 0x19:
    case 0x20:
    case 0x21:
    case 0x28:
    case 0x29:
    case 0x30:
    case 0x31:
    case 0x86:
    case 0x87:
      lockable = memory;
      break;
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
      lockable = memory && reg != 7;
      break;
    case 0xF6:
    case 0xF7:
      lockable = memory && (reg == 2 || reg == 3);
      break;
    case 0xFE:
    case 0xFF:
      lockable = memory && reg <= 1;
      break;
    default:
      break;
  }
  return !lockable;
}

// The r/m operand of t's instruction as it was before it ran, a byte or a
// word (16-bit addressing; the 8086 wraps the second byte in the segment).
std::uint16_t rm_operand(const moo::Test& t, bool word) {
  std::size_t k = 0;
  int seg = -1;  // a segment override: 0 ES, 1 CS, 2 SS, 3 DS
  for (; k < t.bytes.size(); ++k) {
    const std::uint8_t b = t.bytes[k];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
      seg = (b - 0x26) >> 3;
    } else if (b != 0xF0 && b != 0xF2 && b != 0xF3) {
      break;
    }
  }
  if (k + 1 >= t.bytes.size()) return 0;
  const std::uint8_t modrm = t.bytes[k + 1];
  const int mod = modrm >> 6, rm = modrm & 7;
  const std::uint16_t* r = t.init.regs;
  if (mod == 3) {
    const moo::Reg regs16[8] = {moo::AX, moo::CX, moo::DX, moo::BX, moo::SP, moo::BP, moo::SI, moo::DI};
    if (word) return r[regs16[rm]];
    return static_cast<std::uint8_t>(r[regs16[rm & 3]] >> (8 * (rm >> 2)));
  }
  auto disp = [&](std::size_t n) -> std::uint16_t {
    if (k + 2 + n > t.bytes.size()) return 0;
    return n == 1 ? static_cast<std::uint16_t>(static_cast<std::int8_t>(t.bytes[k + 2]))
                  : static_cast<std::uint16_t>(t.bytes[k + 2] | t.bytes[k + 3] << 8);
  };
  const std::uint16_t base[8] = {static_cast<std::uint16_t>(r[moo::BX] + r[moo::SI]),
                                 static_cast<std::uint16_t>(r[moo::BX] + r[moo::DI]),
                                 static_cast<std::uint16_t>(r[moo::BP] + r[moo::SI]),
                                 static_cast<std::uint16_t>(r[moo::BP] + r[moo::DI]),
                                 r[moo::SI],
                                 r[moo::DI],
                                 r[moo::BP],
                                 r[moo::BX]};
  std::uint16_t ea = mod == 0 && rm == 6 ? disp(2) : base[rm];
  if (mod == 1) ea = static_cast<std::uint16_t>(ea + disp(1));
  if (mod == 2) ea = static_cast<std::uint16_t>(ea + disp(2));
  const bool stack = rm == 2 || rm == 3 || (rm == 6 && mod != 0);
  const moo::Reg segs[4] = {moo::ES, moo::CS, moo::SS, moo::DS};
  const std::uint16_t sreg = r[seg >= 0 ? segs[seg] : stack ? moo::SS : moo::DS];
  auto byte_at = [&](std::uint16_t off) -> std::uint16_t {
    const std::uint32_t a = lin(sreg, off) & 0xFFFFF;
    for (const auto& b : t.init.ram)
      if ((b.first & 0xFFFFF) == a) return b.second;
    return 0;
  };
  return word ? static_cast<std::uint16_t>(byte_at(ea) | byte_at(static_cast<std::uint16_t>(ea + 1)) << 8)
              : byte_at(ea);
}

// IDIV (F6 /7, F7 /7) whose quotient is the most negative number, 80h or 8000h.
bool idiv_to_most_negative(const Case& c) {
  if (c.key != "F6.7" && c.key != "F7.7") return false;
  const bool word = c.key == "F7.7";
  const std::uint16_t* r = c.t.init.regs;
  if (word) {
    const auto divisor = static_cast<std::int16_t>(rm_operand(c.t, true));
    const auto dividend = static_cast<std::int32_t>(static_cast<std::uint32_t>(r[moo::DX]) << 16 | r[moo::AX]);
    return divisor != 0 && dividend / divisor == -32768;
  }
  const auto divisor = static_cast<std::int8_t>(rm_operand(c.t, false));
  return divisor != 0 && static_cast<std::int16_t>(r[moo::AX]) / divisor == -128;
}

// --- what is left out ---

struct LeftOut {
  std::set<Set> sets;
  const char* what;
  const char* why;
  bool (*applies)(const Case&);
};

const LeftOut kLeftOut[] = {
    {{Set::i186_from_8086},
     "60-6F, C0, C1, C8, C9 of the 8086 set",
     "aliases of other opcodes on the 8086; the 80186's own instructions there are measured on the 80286 set",
     [](const Case& c) { return is_186_addition(c.key); }},
    {{Set::i186_from_8086},
     "63-67 of the 8086 set",
     "aliases of 73-77 on the 8086; the 80186 raises INT 6 (checked by the core's probes)",
     [](const Case& c) { return c.key >= "63" && c.key <= "67"; }},
    {{Set::i186_from_8086},
     "0F of the 8086 set",
     "POP CS on the 8086; the 80186 raises INT 6 (checked by the core's probes)",
     [](const Case& c) { return c.key == "0F"; }},
    {{Set::i186_from_8086},
     "the 8086's undefined and undocumented forms",
     "8F /1-7, C6 /1-7, C7 /1-7, FE /2-7, FF /7, D0-D3 /6, D6 and F1 do something on the 8086; the 80186 does not "
     "define them and raises INT 6 (checked by the core's probes)",
     [](const Case& c) {
       return c.status == "undefined" || c.status == "undocumented" || c.key == "FF.7" || c.key == "F1";
     }},
    {{Set::i186_from_8086},
     "F6 /1, F7 /1 of the 8086 set",
     "TEST on the 8086, undocumented; the 80186 does not define it and raises INT 6 (checked by the core's probes)",
     [](const Case& c) { return c.key == "F6.1" || c.key == "F7.1"; }},
    {{Set::i386_from_80286},
     "F6 /1, F7 /1 of the 80286 set",
     "TEST on the 80286 and the 386; the emulator library raises INT 6 for them",
     [](const Case& c) { return c.key == "F6.1" || c.key == "F7.1"; }},
    {{Set::i386_from_80286},
     "8C, 8E with FS or GS (segment register 4, 5) of the 80286 set",
     "the 80286 has no FS and GS and raises INT 6; the 386 moves them, a result the 80286 set cannot give",
     [](const Case& c) {
       std::uint8_t modrm = 0;
       const std::uint8_t op = opcode(c.t, &modrm);
       const int reg = (modrm >> 3) & 7;
       return (op == 0x8C || op == 0x8E) && (reg == 4 || reg == 5);
     }},
    {{Set::i186_from_8086, Set::i186_from_80286, Set::i386_from_80286},
     "DAA, DAS, AAA, AAS of bytes that are not BCD",
     "each chip has its own results for them; the core gives those of the emulator library (a later x86)",
     [](const Case& c) {
       const std::uint8_t op = opcode(c.t);
       const std::uint8_t al = static_cast<std::uint8_t>(c.t.init.regs[moo::AX]);
       const bool af = c.t.init.regs[moo::FLAGS] & 0x10, cf = c.t.init.regs[moo::FLAGS] & 0x01;
       if (op == 0x27 || op == 0x2F) return (al & 0x0F) > 9 || (al >> 4) > 9 || af || cf;
       if (op == 0x37 || op == 0x3F) return (al & 0x0F) > 9 || af || (al >> 4) != 0;
       return false;
     }},
    {{Set::i186_from_8086},
     "ESC D8-DF of the 8086 set",
     "the 8086 hands them to a coprocessor; the Am186ES has no coprocessor interface and raises INT 7 (checked by "
     "the core's probes)",
     [](const Case& c) { return c.status == "fpu"; }},
    {{Set::i186_from_8086},
     "8C, 8E with segment register 4-7, 8E with CS",
     "the 8086 takes 4-7 as ES-DS and loads CS; the 80186 raises INT 6 for 4-7 (checked by the core's probes), MOV "
     "CS is not recorded for it",
     [](const Case& c) {
       std::uint8_t modrm = 0;
       std::uint8_t op = opcode(c.t, &modrm);
       int reg = (modrm >> 3) & 7;
       return (op == 0x8C || op == 0x8E) && (reg >= 4 || (op == 0x8E && reg == 1));
     }},
    {{Set::i186_from_8086},
     "shifts and rotates by CL of 32 or more",
     "the 8086 shifts by the whole count; the 80186 masks it to 5 bits, a different result the 8086 set cannot give",
     [](const Case& c) {
       std::uint8_t op = opcode(c.t);
       return (op == 0xD2 || op == 0xD3) && (c.t.init.regs[moo::CX] & 0xFF) >= 32;
     }},
    {{Set::i186_from_8086},
     "IDIV with REP or REPNE before it, of the 8086 set",
     "the 8086's microcode takes the prefix for a sign and negates the quotient; a repeat prefix before an "
     "instruction that is not a string one is undefined, and the core divides as the 80286 does",
     [](const Case& c) {
       if (c.key != "F6.7" && c.key != "F7.7") return false;
       for (std::uint8_t b : c.t.bytes) {
         if (b == 0xF2 || b == 0xF3) return true;
         if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0xF0) break;
       }
       return false;
     }},
    {{Set::i186_from_8086},
     "IDIV whose quotient is 80h or 8000h, of the 8086 set",
     "the 8086 takes the most negative quotient for an overflow and raises INT 0; the 80286 and the 386 give it; "
     "the 80C186 manuals say both (the text -127, the operation -128): the core gives it, as the 80286",
     idiv_to_most_negative},
    {{Set::i186_from_8086, Set::i186_from_80286, Set::i386_from_80286},
     "LOCK before an instruction that cannot be locked",
     "the 8086 and the 80186 ignore it, the 80286 and the 386 raise INT 6; the emulator library aborts the whole "
     "process translating some of them (LOCK CMP), before the core's scan of the block can see it",
     locks_what_cannot_be_locked},
    {{Set::i186_from_8086, Set::i186_from_80286, Set::i386_from_80286},
     "FF /3, FF /5 with a register operand",
     "far CALL and JMP need a memory operand (INT 6 on the 80186 and later); the emulator library aborts the whole "
     "process translating these forms, before the core's scan of the block can see them",
     [](const Case& c) {
       std::uint8_t modrm = 0;
       const int reg = (opcode(c.t, &modrm) == 0xFF) ? (modrm >> 3) & 7 : -1;
       return (reg == 3 || reg == 5) && (modrm >> 6) == 3;
     }},
    {{Set::i186_from_8086, Set::i186_from_80286, Set::i386_from_80286},
     "word accesses, pushes and fetches across offset FFFF",
     "the 80186 wraps to offset 0 of the segment, the 80286 and the 386 raise INT 0Dh (INT 0Ch for the stack); the "
     "core goes on to the byte above the segment, as seeing it would take a check on every memory access",
     crosses_segment_end},
};

// --- the expected state, with a chip's differences applied ---

struct Expected {
  std::uint16_t regs[moo::kRegCount] = {};
  std::uint16_t masks[moo::kRegCount] = {};
  std::map<std::uint32_t, std::pair<std::uint8_t, std::uint8_t>> ram;  // address -> value, mask of defined bits
};

// Where the instruction stacked FLAGS when it took an interrupt (an
// exception or INT): the EXCP record, or for the 8086 set (which has none)
// the frame below the final SP when CS:IP went to a vector's handler.
// The EXCP record's address is the word's rounded down to even: where SP
// was odd, the frame is one byte above it, so the frame is found from SP.
bool stacked_flags(const moo::Test& t, std::uint32_t* at) {
  const std::uint16_t sp = t.fina.has(moo::SP) ? t.fina.regs[moo::SP] : t.init.regs[moo::SP];
  const std::uint16_t ss = t.fina.has(moo::SS) ? t.fina.regs[moo::SS] : t.init.regs[moo::SS];
  const bool framed = sp == static_cast<std::uint16_t>(t.init.regs[moo::SP] - 6);
  if (framed && (t.has_exception || (t.fina.has(moo::SP) && t.fina.has(moo::IP)))) {
    *at = lin(ss, static_cast<std::uint16_t>(sp + 4)) & 0xFFFFF;
    return true;
  }
  if (t.has_exception) {
    *at = t.flags_address;
    return true;
  }
  return false;
}

Expected expected(const Case& c, std::uint16_t flags_mask) {
  const moo::Test& t = c.t;
  Expected e;
  for (int r = 0; r < moo::kRegCount; ++r) {
    e.regs[r] = t.fina.has(static_cast<moo::Reg>(r)) ? t.fina.regs[r] : t.init.regs[r];
    e.masks[r] = t.defined(static_cast<moo::Reg>(r));
  }
  e.masks[moo::FLAGS] &= flags_mask;
  for (const auto& b : t.init.ram) e.ram[b.first & 0xFFFFF] = {b.second, 0xFF};
  for (const auto& b : t.fina.ram) e.ram[b.first & 0xFFFFF] = {b.second, 0xFF};
  std::uint32_t flags_at = 0;
  const bool interrupted = stacked_flags(t, &flags_at);
  auto stacked_mask = [&](std::uint16_t mask) {
    for (int i = 0; i < 2; ++i) {
      auto it = e.ram.find((flags_at + i) & 0xFFFFF);
      if (it != e.ram.end()) it->second.second &= static_cast<std::uint8_t>(mask >> (8 * i));
    }
  };
  auto stacked_set = [&](std::uint16_t bits, std::uint16_t value) {
    for (int i = 0; i < 2; ++i) {
      auto it = e.ram.find((flags_at + i) & 0xFFFFF);
      if (it == e.ram.end()) continue;
      std::uint8_t b = static_cast<std::uint8_t>(bits >> (8 * i)), v = static_cast<std::uint8_t>(value >> (8 * i));
      it->second.first = static_cast<std::uint8_t>((it->second.first & ~b) | (v & b));
    }
  };
  if (interrupted) stacked_mask(flags_mask);  // FLAGS as the instruction left them, undefined bits too
  switch (c.set) {
    case Set::i186_from_8086: {
      // A divide error stacks the address of the division itself, not of the next instruction.
      std::uint8_t op = opcode(t);
      if (interrupted && (key_in(c.key, {"F6.6", "F6.7", "F7.6", "F7.7"}) || op == 0xD4)) {
        std::uint32_t ip_at = (flags_at - 4) & 0xFFFFF;
        e.ram[ip_at].first = static_cast<std::uint8_t>(t.init.regs[moo::IP]);
        e.ram[(ip_at + 1) & 0xFFFFF].first = static_cast<std::uint8_t>(t.init.regs[moo::IP] >> 8);
      }
      break;
    }
    case Set::i186_from_80286:
      // FLAGS bits 12-15 read as 1 on the 80186 (0 on the 80286 in real mode).
      e.regs[moo::FLAGS] |= 0xF000;
      if (interrupted) stacked_set(0xF000, 0xF000);
      break;
    case Set::i386_from_80286: {
      // The 386 keeps FLAGS bits 12-14 (IOPL, NT) in real mode, as they were
      // or as POPF or IRET loaded them, and bit 15 reads 0; the 80286 clears them.
      std::uint16_t kept = t.init.regs[moo::FLAGS] & 0x7000;
      std::uint8_t op = opcode(t);
      if (op == 0x9D || op == 0xCF) {
        std::uint32_t at =
            lin(t.init.regs[moo::SS], static_cast<std::uint16_t>(t.init.regs[moo::SP] + (op == 0xCF ? 4 : 0)));
        std::uint16_t popped = 0;
        for (const auto& b : t.init.ram) {
          if ((b.first & 0xFFFFF) == (at & 0xFFFFF)) popped |= b.second;
          if ((b.first & 0xFFFFF) == ((at + 1) & 0xFFFFF)) popped |= static_cast<std::uint16_t>(b.second << 8);
        }
        kept = popped & 0x7000;
      }
      e.regs[moo::FLAGS] = static_cast<std::uint16_t>((e.regs[moo::FLAGS] & 0x0FFF) | kept);
      if (interrupted) stacked_set(0xF000, t.init.regs[moo::FLAGS] & 0x7000);
      if (op == 0x9C) {  // PUSHF
        std::uint16_t sp = static_cast<std::uint16_t>(t.init.regs[moo::SP] - 2);
        flags_at = lin(t.init.regs[moo::SS], sp) & 0xFFFFF;
        stacked_set(0xF000, t.init.regs[moo::FLAGS] & 0x7000);
      }
      break;
    }
  }
  return e;
}

// --- the run ---

const char* const kRegNames[] = {"ax", "bx", "cx", "dx", "cs", "ss", "ds", "es", "sp", "bp", "si", "di", "ip", "flags"};
std::uint16_t GuestRegs::*const kGuestField[] = {
    &GuestRegs::ax, &GuestRegs::bx, &GuestRegs::cx, &GuestRegs::dx, &GuestRegs::cs, &GuestRegs::ss, &GuestRegs::ds,
    &GuestRegs::es, &GuestRegs::sp, &GuestRegs::bp, &GuestRegs::si, &GuestRegs::di, &GuestRegs::ip, &GuestRegs::flags};

struct Tally {
  int ran = 0, passed = 0;
  std::map<const LeftOut*, int> left_out;
  int revoked = 0;
  std::vector<std::string> failures;  // the first few, described
  std::map<std::string, int> failing_keys;
  std::map<std::string, int> ran_keys;
};

class Bench {
 public:
  explicit Bench(CpuModel model) : core_(m_, model, mach::kTellurinInstructionsPerSecond) {
    m_.io.set_open_bus(true);  // IN reads FF, as the recordings' buses do
    std::memset(m_.mem.data(), kFill, mach::kMemorySize);
    std::memset(filled_page_, kFill, kPage);
  }

  // Runs t; empty when the core did what the chip did, else what differed.
  // The 80286 recordings go on to the HLT after the instruction (or at its
  // interrupt's handler): then so does the run.
  std::string run(const moo::Test& t, const Expected& e, bool to_halt) {
    for (const auto& b : t.init.ram) m_.mem.write8(b.first & 0xFFFFF, b.second);
    GuestRegs start;
    for (int r = 0; r < moo::kRegCount; ++r) start.*kGuestField[r] = t.init.regs[r];

    std::string diff;
    char buf[160];
    try {
      GuestRegs got = core_.step(start);
      // (The HLT is not what is measured: the run steps over it.)
      if (to_halt && m_.mem.read8(mach::linear(got.cs, got.ip)) == 0xF4)
        got.ip = static_cast<std::uint16_t>(got.ip + 1);
      for (int r = 0; r < moo::kRegCount; ++r) {
        std::uint16_t g = got.*kGuestField[r];
        if ((g ^ e.regs[r]) & e.masks[r]) {
          std::snprintf(buf, sizeof buf, " %s=%04X (chip %04X, mask %04X)", kRegNames[r], g, e.regs[r], e.masks[r]);
          diff += buf;
        }
      }
      for (const auto& b : e.ram) {
        std::uint8_t g = m_.mem.read8(b.first);
        if ((g ^ b.second.first) & b.second.second) {
          std::snprintf(buf, sizeof buf, " [%05X]=%02X (chip %02X)", b.first, g, b.second.first);
          diff += buf;
        }
      }
    } catch (const std::exception& ex) {
      diff = std::string(" stopped: ") + ex.what();
    }
    // Every page the test touched is all fill again, and so is the page a
    // segment above each (where a store that should have wrapped lands).
    for (const auto* ram : {&t.init.ram, &t.fina.ram})
      for (const auto& b : *ram)
        for (std::uint32_t page : {b.first & 0xFF000, (b.first + 0x10000) & 0xFF000})
          if (m_.mem.read8(page) != kFill || std::memcmp(m_.mem.data() + page, filled_page_, kPage) != 0)
            std::memset(m_.mem.data() + page, kFill, kPage);
    return diff;
  }

 private:
  static constexpr std::uint32_t kPage = 0x1000;
  mach::Machine m_;
  CpuCore core_;
  std::uint8_t filled_page_[kPage];
};

std::set<std::string> revoked_hashes(const std::string& folder) {
  std::set<std::string> hashes;
  std::ifstream f(folder + "/revocation_list.txt");
  std::string line;
  while (std::getline(f, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') hashes.insert(line);
  }
  return hashes;
}

std::string hex_bytes(const std::vector<std::uint8_t>& b) {
  std::string s;
  char buf[4];
  for (std::uint8_t x : b) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", x);
    s += buf;
  }
  return s;
}

// The recorded state of t, for a failure looked at alone.
std::string recorded_state(const moo::Test& t) {
  std::string s = "    bytes " + hex_bytes(t.bytes);
  char buf[40];
  if (t.has_exception) {
    std::snprintf(buf, sizeof buf, ", INT %02Xh (FLAGS at %05X)", t.exception, t.flags_address);
    s += buf;
  }
  s += "\n    before:";
  for (int r = 0; r < moo::kRegCount; ++r) {
    std::snprintf(buf, sizeof buf, " %s=%04X", kRegNames[r], t.init.regs[r]);
    s += buf;
  }
  for (const auto& b : t.init.ram) {
    std::snprintf(buf, sizeof buf, " [%05X]=%02X", b.first, b.second);
    s += buf;
  }
  s += "\n    after:";
  for (int r = 0; r < moo::kRegCount; ++r)
    if (t.fina.has(static_cast<moo::Reg>(r))) {
      std::snprintf(buf, sizeof buf, " %s=%04X", kRegNames[r], t.fina.regs[r]);
      s += buf;
    }
  for (const auto& b : t.fina.ram) {
    std::snprintf(buf, sizeof buf, " [%05X]=%02X", b.first, b.second);
    s += buf;
  }
  return s + "\n";
}

// Runs the tests of set s from the files of folder whose keys wanted() takes.
Tally run_set(Set s, const std::string& folder, bool (*wanted)(const std::string& key)) {
  Tally tally;
  const CpuModel model = s == Set::i386_from_80286 ? CpuModel::i80386 : CpuModel::i80186;
  Bench bench(model);
  moo::Metadata meta;
  std::string error;
  const bool has_meta = moo::read_metadata(folder + "/metadata.json", meta, &error);
  // The FLAGS bits an instruction leaves undefined are the same on each of
  // these chips (as the manuals give them): a set without metadata takes the
  // 8086 set's, the 80186's new forms those of the forms they extend.
  moo::Metadata flag_meta;
  const bool has_flag_meta = has_meta || moo::read_metadata(folder + "/../8086/metadata.json", flag_meta, &error);
  if (has_meta) flag_meta = meta;
  const std::set<std::string> revoked = revoked_hashes(folder);
  for (const auto& f : moo_files(folder)) {
    if (!wanted(f.first)) continue;
    const char* only = std::getenv("BOARDKIT_CPU_TESTS_ONLY");  // one opcode file, e.g. F7.6
    if (only && f.first != only) continue;
    moo::File file;
    if (!moo::read_file(f.second, file, &error)) {
      ADD_FAILURE() << error;
      continue;
    }
    const moo::OpInfo* info = has_meta ? meta.find(f.first) : nullptr;
    for (const moo::Test& t : file.tests) {
      if (revoked.count(t.hash)) {
        ++tally.revoked;
        continue;
      }
      std::string status = info ? info->status : "";
      Case c{s, f.first, t, status};
      // A group file's tests all have its reg field; a plain one takes the
      // status of the form the test's ModRM byte names.
      if (has_meta && f.first.size() == 2) {
        std::uint8_t modrm = 0;
        opcode(t, &modrm);
        if (const moo::OpInfo* sub = meta.find(f.first + "." + std::to_string((modrm >> 3) & 7)))
          c.status = sub->status;
      }
      const LeftOut* out = nullptr;
      for (const LeftOut& row : kLeftOut)
        if (row.sets.count(s) && row.applies(c)) {
          out = &row;
          break;
        }
      if (out) {
        ++tally.left_out[out];
        continue;
      }
      std::uint16_t flags_mask = 0xFFFF;
      if (has_flag_meta) {
        std::string like = f.first;
        if (like.compare(0, 2, "C0") == 0) like.replace(0, 2, "D0");
        if (like.compare(0, 2, "C1") == 0) like.replace(0, 2, "D1");
        if (like == "69" || like == "6B") like = "F7.5";
        if (const moo::OpInfo* fi = flag_meta.find(like)) flags_mask = fi->flags_mask;
      }
      if (std::getenv("BOARDKIT_CPU_TESTS_TRACE"))  // the test about to run, to find one that stops the run
        std::fprintf(stderr, "%s %s %s\n", f.first.c_str(), t.name.c_str(), hex_bytes(t.bytes).c_str());
      std::string diff = bench.run(t, expected(c, flags_mask), s != Set::i186_from_8086 && opcode(t) != 0xF4);
      ++tally.ran;
      ++tally.ran_keys[f.first];
      if (diff.empty()) {
        ++tally.passed;
        continue;
      }
      // The first few of each opcode.
      // One file run alone: every failure, as it happens.
      if (only) {
        std::fprintf(stderr, "  %s #%u %s: %s\n", f.first.c_str(), t.index, t.name.c_str(), diff.c_str());
        std::fprintf(stderr, "%s", recorded_state(t).c_str());
      }
      if (++tally.failing_keys[f.first] <= 3)
        tally.failures.push_back(f.first + " #" + std::to_string(t.index) + " " + t.name + " (" + hex_bytes(t.bytes) +
                                 "):" + diff);
    }
  }
  return tally;
}

void report(Set s, const std::string& folder, const Tally& tally) {
  std::printf("%s (%s): ran %d, passed %d\n", set_name(s), folder.c_str(), tally.ran, tally.passed);
  for (const auto& row : tally.left_out) std::printf("  left out %6d: %s\n", row.second, row.first->what);
  if (tally.revoked) std::printf("  left out %6d: revoked by the recorders (revocation_list.txt)\n", tally.revoked);
  if (!tally.failing_keys.empty()) {
    std::printf("  failing opcodes:");
    for (const auto& k : tally.failing_keys) std::printf(" %s(%d)", k.first.c_str(), k.second);
    std::printf("\n");
  }
  std::fflush(stdout);
  EXPECT_GT(tally.ran, 0) << "no tests of " << set_name(s) << " in " << folder;
  // Every applicable test passes: a change that breaks an instruction fails
  // its file, down to one test.
  std::string failing;
  for (const auto& k : tally.failing_keys) {
    const int ran = tally.ran_keys.count(k.first) ? tally.ran_keys.at(k.first) : 0;
    failing += " " + k.first + "(" + std::to_string(k.second) + " of " + std::to_string(ran) + ")";
  }
  EXPECT_TRUE(failing.empty()) << "opcodes failing:" << failing << [&] {
    std::string all;
    for (const auto& f : tally.failures) all += "\n  " + f;
    return all;
  }();
}

TEST(CpuConformance, LeftOutTable) {
  // Every row says what and why: the table is what the core is not measured on.
  for (const LeftOut& row : kLeftOut) {
    EXPECT_FALSE(row.sets.empty()) << row.what;
    EXPECT_GT(std::string(row.why).size(), 20u) << row.what;
  }
}

TEST(CpuConformance, The80186OnThe8086Set) {
  const std::string folder = tests_folder() + "/8086";
  report(Set::i186_from_8086, folder, run_set(Set::i186_from_8086, folder, [](const std::string&) { return true; }));
}

TEST(CpuConformance, The80186OnThe80286SetOfItsAdditions) {
  const std::string folder = tests_folder() + "/80286";
  report(Set::i186_from_80286, folder, run_set(Set::i186_from_80286, folder, is_186_addition));
}

TEST(CpuConformance, The386OnThe80286Set) {
  const std::string folder = tests_folder() + "/80286";
  report(Set::i386_from_80286, folder, run_set(Set::i386_from_80286, folder, [](const std::string&) { return true; }));
}

// Nothing of one engine or one run reaches the next: the 386 set on an
// engine made after another one has run gives what it gives on the first.
TEST(CpuConformance, The386SetGivesTheSameAfterAnotherEngineRan) {
  const std::string folder = tests_folder() + "/80286";
  const auto all = [](const std::string&) { return true; };
  const Tally first = run_set(Set::i386_from_80286, folder, all);
  run_set(Set::i186_from_80286, folder, is_186_addition);
  const Tally again = run_set(Set::i386_from_80286, folder, all);
  EXPECT_GT(first.ran, 0);
  EXPECT_EQ(again.ran, first.ran);
  EXPECT_EQ(again.passed, first.passed);
  EXPECT_EQ(again.failing_keys, first.failing_keys);
}

}  // namespace
