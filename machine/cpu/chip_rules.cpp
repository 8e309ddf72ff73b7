#include "machine/cpu/chip_rules.h"

namespace mach {

namespace {

bool is_segment_prefix(std::uint8_t b) { return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E; }

// RCL or RCR (reg 2, 3) by an immediate count or by CL.
bool is_rotate_carry(std::uint8_t op, int reg) {
  return (op == 0xC0 || op == 0xC1 || op == 0xD2 || op == 0xD3) && (reg == 2 || reg == 3);
}

// The 0F opcodes a 386 has (real mode reaches the protected-mode ones too,
// which the emulator refuses there itself).
bool is_386_two_byte(std::uint8_t op, std::uint8_t modrm) {
  if (op <= 0x03 || op == 0x06) return !(op == 0x01 && ((modrm >> 3) & 7) == 7);  // INVLPG is the 486's
  if (op >= 0x20 && op <= 0x26 && op != 0x25) return true;
  if (op >= 0x80 && op <= 0x9F) return true;
  switch (op) {
    case 0xA0:
    case 0xA1:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xA8:
    case 0xA9:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAF:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF:
      return true;
    default:
      return false;
  }
}

ChipRule rule_186(const std::uint8_t* code, std::size_t n) {
  std::size_t k = 0;
  for (; k < n; ++k) {
    const std::uint8_t b = code[k];
    if (b >= 0x64 && b <= 0x67) return ChipRule::Raise6;  // FS, GS, operand and address size
    if (!(is_segment_prefix(b) || b == 0xF0 || b == 0xF2 || b == 0xF3)) break;
  }
  if (k >= n) return ChipRule::None;
  const std::uint8_t op = code[k];
  const std::uint8_t modrm = k + 1 < n ? code[k + 1] : 0;
  const int reg = (modrm >> 3) & 7;
  switch (op) {
    case 0x0F:
    case 0x63:
    case 0xF1:
    case 0xD6:
      return ChipRule::Raise6;
    case 0x8F:
      return reg != 0 ? ChipRule::Raise6 : ChipRule::None;
    case 0xC6:
    case 0xC7:
      return reg != 0 ? ChipRule::Raise6 : ChipRule::None;
    case 0xFE:
      return reg >= 2 ? ChipRule::Raise6 : ChipRule::None;
    case 0xFF:
      if (reg == 7) return ChipRule::Raise6;
      return reg == 6 && modrm == 0xF4 ? ChipRule::PushSp : ChipRule::None;
    case 0xF6:
    case 0xF7:
      return reg == 1 ? ChipRule::Raise6 : ChipRule::None;
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xC0:
    case 0xC1:
      if (is_rotate_carry(op, reg)) return ChipRule::RotateCarry;
      return reg == 6 && op >= 0xD0 ? ChipRule::Raise6 : ChipRule::None;
    case 0x8C:
    case 0x8E:
      return reg >= 4 ? ChipRule::Raise6 : ChipRule::None;
    case 0x9C:
      return ChipRule::PushFlags;
    case 0x54:
      return ChipRule::PushSp;
    default:
      return op >= 0xD8 && op <= 0xDF ? ChipRule::Raise7 : ChipRule::None;
  }
}

ChipRule rule_386(const std::uint8_t* code, std::size_t n) {
  std::size_t k = 0;
  while (k < n && (is_segment_prefix(code[k]) || code[k] == 0xF0 || code[k] == 0xF2 || code[k] == 0xF3 ||
                   (code[k] >= 0x64 && code[k] <= 0x67)))
    ++k;
  // PUSHFD: the 386 has no AC or ID flag to read back.
  if (k < n && code[k] == 0x9C && k > 0 && code[k - 1] == 0x66) return ChipRule::PushFlags;
  if (k + 1 < n && is_rotate_carry(code[k], (code[k + 1] >> 3) & 7)) return ChipRule::RotateCarry;
  // POP r/m and MOV r/m,imm with a reg field other than 0: undefined on the
  // 386 as on the 80286 (the emulator library runs them as POP and MOV).
  if (k + 1 < n && (code[k] == 0x8F || code[k] == 0xC6 || code[k] == 0xC7) && ((code[k + 1] >> 3) & 7) != 0)
    return ChipRule::Raise6;
  if (k + 1 >= n || code[k] != 0x0F) return ChipRule::None;
  const std::uint8_t modrm = k + 2 < n ? code[k + 2] : 0;
  return is_386_two_byte(code[k + 1], modrm) ? ChipRule::None : ChipRule::Raise6;
}

}  // namespace

ChipRule chip_rule(CpuModel model, const std::uint8_t* code, std::size_t n) {
  return model == CpuModel::i80186 ? rule_186(code, n) : rule_386(code, n);
}

}  // namespace mach
