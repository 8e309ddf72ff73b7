// RCL and RCR by a count (C0, C1, D2, D3 /2 and /3) as the chips leave OF.
//
// The 80186, the 80286 and the 386 rotate one bit at a time, count times
// (the count masked to 5 bits), and OF is what the last one-bit step
// leaves: for RCL the new top bit XOR the new CF, for RCR the XOR of the
// two top bits of the result. The emulator library (a later x86) takes OF
// from the top bits of the operand before and after instead, and leaves it
// as it was when the count is a whole turn (9 for a byte, 17 for a word).
// The result and CF agree. The core's rule (ChipRule::RotateCarry) decodes
// the instruction when it is about to run and sets OF from the result when
// the next one is about to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mach {

// Where an RCL or RCR by a count leaves its result.
struct RotateCarry {
  bool left = false;  // RCL
  int width = 16;     // of the operand: 8, 16 or 32 bits
  bool memory = false;
  int reg = 0;                // a register operand, as ModRM's r/m field names it
  std::uint32_t address = 0;  // a memory operand's linear address (of its first byte, not wrapped)
};

// What the decode needs of the registers as the instruction starts.
struct RotateRegs {
  std::uint16_t bx = 0, bp = 0, si = 0, di = 0;
  std::uint16_t es = 0, cs = 0, ss = 0, ds = 0;
  std::uint8_t cl = 0;
};

// The RCL or RCR by a count of n bytes at code (prefixes included, 16-bit
// addressing). False when it is not one, or its count masked to 5 bits is
// 0 (it then changes nothing).
bool rotate_carry_at(const std::uint8_t* code, std::size_t n, const RotateRegs& r, RotateCarry* out);

// flags with OF as the chips leave it after op gave result (CF already its
// last step's).
std::uint32_t rotate_carry_flags(const RotateCarry& op, std::uint32_t result, std::uint32_t flags);

}  // namespace mach
