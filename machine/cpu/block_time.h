// The time a translated block of guest code takes: its instructions'
// clocks from the chip's timing table (timing.h), summed once when the
// block is scanned, and turned into virtual time at the core's clock (or at
// one rate for every instruction, the flat rate of --cpu-speed).
//
// A block runs as a whole, so its sum is charged when it starts. What only
// the run can tell is charged apart: a conditional transfer at the block's
// end taken (the next block does not start right after it), the 386's m of
// the instruction a transfer arrives at, a shift by CL, and the elements of
// a repeated string instruction (the emulator runs each element as a block
// of that one instruction: it costs the element's clocks; the instruction as
// the end of a longer block costs its start).
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/core/clock.h"
#include "machine/cpu/timing.h"

namespace mach {

enum class CpuModel;

// A block's clocks as the scan sums them.
struct BlockClocks {
  std::uint32_t clocks = 0;  // once through, a transfer at its end not taken
  std::uint16_t taken = 0;   // more when the transfer at its end is taken
  std::uint16_t entry = 0;   // more when a transfer arrives at it (the 386's m)
  std::uint16_t per_cl = 0;  // more per count in CL when it starts (the 80186's shifts by CL)
};

// Sums a block's instructions one by one, in order.
class BlockClocker {
 public:
  explicit BlockClocker(CpuModel model) : model_(model) {}
  // Adds the instruction of size bytes at code; returns the clocks of the
  // instructions before it in the block.
  std::uint32_t add(const std::uint8_t* code, std::size_t size);
  // The sum, once every instruction is added.
  BlockClocks finish() const;

 private:
  CpuModel model_;
  BlockClocks sum_;
  int count_ = 0;
  int cl_ = -1;  // CL as set by the block itself (MOV CL or CX with an immediate), -1: unknown
  InsnClocks last_;
  std::uint8_t first_components_ = 0;
};

// The costs of a block in virtual time, in 1/65536 ns: the unit of the
// core's clock, which keeps what is left below the nanosecond.
struct BlockCost {
  std::uint64_t run = 0, taken = 0, entry = 0, per_cl = 0;
};

// The conversion from clocks (or instructions) to virtual time.
class GuestTime {
 public:
  static constexpr int kFraction = 16;  // bits below the nanosecond

  // Each instruction's clocks at hz.
  void per_clock(std::uint64_t hz);
  // Every instruction the same, instructions_per_second of them a second.
  void per_instruction(std::uint64_t instructions_per_second);
  bool flat() const { return flat_; }

  BlockCost cost(const BlockClocks& c, std::uint32_t count) const;
  // The time from a block's start to an instruction in it: the clocks, or
  // in the flat rate the index, of the instructions before it.
  ns_t offset(std::uint32_t clocks, std::uint32_t index) const {
    return static_cast<ns_t>((static_cast<std::uint64_t>(flat_ ? index : clocks) * unit_) >> kFraction);
  }

 private:
  bool flat_ = true;
  std::uint64_t unit_ = 100ull << kFraction;  // one clock or one instruction
};

}  // namespace mach
