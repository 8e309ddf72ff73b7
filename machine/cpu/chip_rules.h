// What the board's processor does that the emulator library (a later x86 in
// real mode) does not, decided per instruction when a block is first
// scanned, so that running it costs nothing extra:
//
// 80186 (--cpu=186, the Am186ES):
//   - every opcode it does not define raises INT 6 at the instruction: the
//     0F page, 63-67 (and the FS, GS and size prefixes), F1, D6, 8F /1-7,
//     C6 /1-7, C7 /1-7, FE /2-7, FF /7, F6 /1, F7 /1, D0-D3 /6, and
//     segment register 4-7 in 8C and 8E;
//   - the ESC opcodes D8-DF raise INT 7 with the return address at the ESC
//     instruction (at its segment prefix when it has one): the Am186ES has no
//     coprocessor interface and does not look at the escape trap bit;
//   - PUSHF pushes FLAGS with bits 12-15 set (a hook at the PUSHF sets them
//     first: POPF and IRET of a word with them clear clear them in the
//     emulator);
//   - PUSH SP pushes SP as it is after the push (a hook at the instruction
//     and one at the next put the new value in place of the old).
// Both:
//   - RCL and RCR by a count leave OF as their last one-bit step does (a
//     hook at the instruction and one at the next set it; rotate_carry.h).
// 386 (--cpu=386):
//   - the 0F opcodes of the 486 and later (CPUID, RDTSC, CMOVcc, BSWAP,
//     XADD, CMPXCHG, INVD, WBINVD, INVLPG, the hints, MMX and SSE) raise INT 6,
//     and so do 8F /1-7, C6 /1-7 and C7 /1-7, which it does not define;
//   - FLAGS bit 15 reads 0 and bits 12-14 keep what POPF put there (as the
//     emulator does);
//   - PUSHFD pushes EFLAGS with AC (bit 18) and ID (bit 21) clear: the 386
//     has neither, so a program's check for a 486 or for CPUID finds a 386.
//
// Not modelled (the conformance test's table names them): a word access or
// push that runs past offset FFFF goes on above the segment (the 80186
// wraps to offset 0, the 386 raises INT 0Dh or, for the stack, INT 0Ch):
// seeing it needs a check on every memory access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/cpu/cpu.h"

namespace mach {

enum class CpuModel { i80186, i80386 };

enum class ChipRule : std::uint8_t {
  None,
  Raise6,       // an opcode the chip does not define: INT 6 at the instruction
  Raise7,       // an ESC opcode on the Am186ES: INT 7 at the instruction
  PushFlags,    // PUSHF on the 80186: bits 12-15 set first; PUSHFD on the 386: AC and ID clear first
  PushSp,       // PUSH SP on the 80186: the new SP pushed
  RotateCarry,  // RCL or RCR by a count: OF as the chips leave it (rotate_carry.h)
};

// The rule for the instruction of n bytes at code (prefixes included).
ChipRule chip_rule(CpuModel model, const std::uint8_t* code, std::size_t n);

// The FLAGS bits that always read as 1.
constexpr std::uint16_t fixed_flags(CpuModel model) { return model == CpuModel::i80186 ? FLAG_FIXED : 0x0002; }

// FLAGS as the chip reads them from what the emulator holds.
constexpr std::uint16_t chip_flags(CpuModel model, std::uint16_t flags) {
  return model == CpuModel::i80186 ? static_cast<std::uint16_t>(flags | FLAG_FIXED)
                                   : static_cast<std::uint16_t>((flags | 0x0002) & 0x7FFF);
}

}  // namespace mach
