#include "machine/cpu/block_time.h"

#include "machine/cpu/cpu_core.h"

namespace mach {

std::uint32_t BlockClocker::add(const std::uint8_t* code, std::size_t size) {
  const std::uint32_t before = sum_.clocks;
  const InsnParts parts = decode_insn(code, size);
  InsnClocks c = model_ == CpuModel::i80186 ? clocks_80186(parts) : clocks_80386(parts);
  if (c.shift_by_cl) {
    if (cl_ >= 0) {
      c.clocks = static_cast<std::uint16_t>(c.clocks + c.per_count * (cl_ & 0x1F));
    } else {
      sum_.per_cl = static_cast<std::uint16_t>(sum_.per_cl + c.per_count);
    }
  }
  // What sets CL: MOV CL,imm8 and MOV CX,imm16; any other write to CX
  // within a block before a shift by CL is taken as not made.
  if (!parts.two_byte && parts.op == 0xB1 && size >= 2) cl_ = code[size - 1];
  if (!parts.two_byte && parts.op == 0xB9 && size >= 3 && !parts.opsize) cl_ = code[size - 2];
  if (count_ == 0) first_components_ = c.components;
  sum_.clocks += c.clocks;
  last_ = c;
  ++count_;
  return before;
}

BlockClocks BlockClocker::finish() const {
  BlockClocks b = sum_;
  b.taken = last_.taken;
  b.entry = first_components_;
  if (count_ == 1 && last_.per_element) {
    // A repeated string instruction alone: one element of it (the emulator
    // comes back to it for each), or its end when CX has run out.
    b.clocks = last_.per_element;
    b.entry = 0;
  }
  return b;
}

void GuestTime::per_clock(std::uint64_t hz) {
  flat_ = false;
  unit_ = ((static_cast<std::uint64_t>(kNsPerSec) << kFraction) + hz / 2) / hz;
}

void GuestTime::per_instruction(std::uint64_t instructions_per_second) {
  flat_ = true;
  // Whole nanoseconds, as the flat rate has always counted.
  const std::uint64_t ns =
      (static_cast<std::uint64_t>(kNsPerSec) + instructions_per_second / 2) / instructions_per_second;
  unit_ = (ns ? ns : 1) << kFraction;
}

BlockCost GuestTime::cost(const BlockClocks& c, std::uint32_t count) const {
  BlockCost k;
  if (flat_) {
    k.run = count * unit_;
    return k;
  }
  k.run = c.clocks * unit_;
  k.taken = c.taken * unit_;
  k.entry = c.entry * unit_;
  k.per_cl = c.per_cl * unit_;
  return k;
}

}  // namespace mach
