// The CPU core's libraries (Unicorn, Capstone), in the CPU library
// libboardkit-cpu.so, which is loaded when the first CPU core is made; see
// cpu_libs.cpp.
#pragma once

#include <cstdint>
#include <string>

struct uc_struct;

namespace mach {

// Why the CPU library could not be loaded ("" when it was, or is not yet).
const char* cpu_library_error();

// The two libraries' versions, loading the CPU library when it is not yet,
// one line each: "CPU emulator: Unicorn 2.0.1 (libboardkit-cpu.so)",
// "disassembler: Capstone 4.0 (libboardkit-cpu.so)"; a library that cannot
// be loaded says why.
std::string cpu_library_versions();

// Whether the emulator took the page holding this physical address for one
// that holds translated code: true for the page of any block it has just
// translated, when its RAM addresses are the physical ones that stores to
// plain RAM pages are told apart by (always true for a library whose record
// of pages is not kept, see cpu_interpose.cpp).
bool cpu_library_knows_code_at(uc_struct* uc, std::uint32_t physical);
// Sends every store of the engine through the emulator's slow path again.
void cpu_library_check_all_stores(uc_struct* uc);

// What the CPU core sees of the emulator's translation of guest code: told
// when a block is about to be translated, and handed each code byte the
// translator reads for it, which it may give back changed. Unicorn 2.0.1
// cannot translate some encodings (a far CALL or JMP with a register operand,
// LOCK before what cannot be locked: each ends the process in its code
// generator); the core hands the translator an encoding the chip refuses in
// their place.
// The sums a block's code adds its time and count to (cpu_block_code.cpp),
// in the units of the core's clock (1/65536 ns), and what they were before
// the block, for the block hook when the code calls it.
struct BlockSums {
  std::uint64_t fine = 0;      // the guest's time
  std::uint64_t next = 0;      // where the last block falls through to
  std::uint64_t taken = 0;     // what the last block's transfer costs more when taken
  std::uint64_t executed = 0;  // instructions
  std::uint64_t start = 0;     // the start of the running block
  std::uint64_t stop = 0;      // the time from which the hook must look
  std::uint64_t was_fine = 0, was_next = 0, was_taken = 0, was_executed = 0;
};
// What a block's code reads of its block: its costs, and a gate that sends
// it to the hook (kShut: always, the block has something to look at or is
// not known yet).
struct BlockCosts {
  static constexpr std::uint64_t kShut = 1ull << 63;
  std::uint64_t run = 0, taken = 0, entry = 0;
  std::uint64_t end = 0, count = 0;
  std::uint64_t gate = kShut;
  std::uint32_t size = 0;     // the block's size, as its code stores it
  std::uint32_t counted = 0;  // the code counts the block itself
};
// Where the code of the block being translated counts it.
struct BlockCount {
  std::uint64_t pc = 0;
  BlockSums* sums = nullptr;
  BlockCosts* costs = nullptr;
};

class CodeCheck {
 public:
  virtual ~CodeCheck() = default;
  virtual void translating(std::uint64_t linear) = 0;
  virtual std::uint8_t code_byte(std::uint64_t linear, std::uint8_t byte) = 0;
  // A 64-bit constant the translator puts into the block's code (among
  // them the data pointer the block hook is called with), which the core
  // may give another value in its place; with count (the block hook's data
  // is the next constant), where the block's code may count it.
  virtual std::uint64_t code_constant(std::uint64_t value, BlockCount* count) {
    (void)count;
    return value;
  }
};
// The check of the engine's translations (null: none).
void cpu_library_check_code(uc_struct* uc, CodeCheck* check);

// Whether the replacements of the emulator's own functions are in force
// (cpu_interpose.cpp): the library is the version they were written for,
// every name in cpu_interposed.def is the replacement and not the library's
// own function, and the library has called them (true only once a core has
// run some guest code). A program that expects them (the version is the
// known one) and finds them not active has lost the quick stores.
bool cpu_interposition_expected();
bool cpu_interposition_active();

}  // namespace mach
