// The CPU core's libraries (Unicorn, Capstone) are loaded on first use; see
// cpu_libs.cpp.
#pragma once

#include <cstdint>
#include <string>

struct uc_struct;

namespace mach {

// Why the CPU emulator or the disassembler could not be loaded ("" when they were).
const char* cpu_library_error();

// The two libraries' versions, loading them when they are not yet, one line
// each: "CPU emulator: Unicorn 2.0.1 (libunicorn.so.2)", "disassembler:
// Capstone 4.0 (libcapstone.so.4)"; a library that cannot be loaded says why.
std::string cpu_library_versions();

// Whether the emulator took the page holding this physical address for one
// that holds translated code: true for the page of any block it has just
// translated, when its RAM addresses are the physical ones that stores to
// plain RAM pages are told apart by (always true for a library whose record
// of pages is not kept, see cpu_libs.cpp).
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
class CodeCheck {
 public:
  virtual ~CodeCheck() = default;
  virtual void translating(std::uint64_t linear) = 0;
  virtual std::uint8_t code_byte(std::uint64_t linear, std::uint8_t byte) = 0;
  // A 64-bit constant the translator puts into the block's code (among
  // them the data pointer the block hook is called with), which the core
  // may give another value in its place.
  virtual std::uint64_t code_constant(std::uint64_t value) { return value; }
};
// The check of the engine's translations (null: none).
void cpu_library_check_code(uc_struct* uc, CodeCheck* check);

}  // namespace mach
