// The CPU core's libraries (Unicorn, Capstone) are loaded on first use; see
// cpu_libs.cpp.
#pragma once

namespace mach {

// Why the CPU emulator or the disassembler could not be loaded ("" when they were).
const char* cpu_library_error();

}  // namespace mach
