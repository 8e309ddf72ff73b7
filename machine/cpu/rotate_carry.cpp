#include "machine/cpu/rotate_carry.h"

namespace mach {

namespace {

constexpr std::uint32_t kCarry = 0x0001;
constexpr std::uint32_t kOverflow = 0x0800;

}  // namespace

bool rotate_carry_at(const std::uint8_t* code, std::size_t n, const RotateRegs& r, RotateCarry* out) {
  std::size_t k = 0;
  int seg = -1;  // a segment override: 0 ES, 1 CS, 2 SS, 3 DS
  bool wide = false;
  for (; k < n; ++k) {
    const std::uint8_t b = code[k];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
      seg = (b - 0x26) >> 3;
    } else if (b == 0x66) {
      wide = true;
    } else if (b == 0x67) {
      return false;  // 32-bit addressing: not decoded (the emulator's OF stands)
    } else if (b != 0xF0 && b != 0xF2 && b != 0xF3 && b != 0x64 && b != 0x65) {
      break;
    }
  }
  if (k + 1 >= n) return false;
  const std::uint8_t op = code[k], modrm = code[k + 1];
  const int reg = (modrm >> 3) & 7, mod = modrm >> 6, rm = modrm & 7;
  if ((op != 0xC0 && op != 0xC1 && op != 0xD2 && op != 0xD3) || (reg != 2 && reg != 3)) return false;
  std::size_t at = k + 2;  // past ModRM: the displacement, then the count of C0 and C1
  std::uint16_t ea = 0;
  if (mod != 3) {
    const std::uint16_t base[8] = {static_cast<std::uint16_t>(r.bx + r.si),
                                   static_cast<std::uint16_t>(r.bx + r.di),
                                   static_cast<std::uint16_t>(r.bp + r.si),
                                   static_cast<std::uint16_t>(r.bp + r.di),
                                   r.si,
                                   r.di,
                                   r.bp,
                                   r.bx};
    const std::size_t disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
    if (at + disp > n) return false;
    if (mod == 0 && rm == 6) {
      ea = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
    } else {
      ea = base[rm];
      if (mod == 1) ea = static_cast<std::uint16_t>(ea + static_cast<std::int8_t>(code[at]));
      if (mod == 2) ea = static_cast<std::uint16_t>(ea + (code[at] | code[at + 1] << 8));
    }
    at += disp;
    const bool stack = rm == 2 || rm == 3 || (rm == 6 && mod != 0);
    const std::uint16_t segs[4] = {r.es, r.cs, r.ss, r.ds};
    const std::uint16_t s = seg >= 0 ? segs[seg] : stack ? r.ss : r.ds;
    out->address = (static_cast<std::uint32_t>(s) << 4) + ea;
  }
  int count = 0;
  if (op == 0xC0 || op == 0xC1) {
    if (at >= n) return false;
    count = code[at];
  } else {
    count = r.cl;
  }
  if ((count & 0x1F) == 0) return false;
  out->left = reg == 2;
  out->width = (op == 0xC0 || op == 0xD2) ? 8 : wide ? 32 : 16;
  out->memory = mod != 3;
  out->reg = rm;
  return true;
}

std::uint32_t rotate_carry_flags(const RotateCarry& op, std::uint32_t result, std::uint32_t flags) {
  const std::uint32_t top = (result >> (op.width - 1)) & 1;
  const std::uint32_t next = op.left ? flags & kCarry : (result >> (op.width - 2)) & 1;
  return (top ^ next) ? flags | kOverflow : flags & ~kOverflow;
}

}  // namespace mach
