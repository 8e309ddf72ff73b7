// The entry points of the CPU library (libboardkit-cpu.so: the CPU emulator,
// the disassembler and the replacements of cpu_interpose.cpp) beside the
// emulator's and the disassembler's own calls; the programs reach them
// through cpu_libs.cpp, which loads the library.
#pragma once

#include <cstdint>

#include "machine/cpu/cpu_libs.h"

struct uc_struct;

extern "C" {

// See the functions of the same names in cpu_libs.h (cpu_library_... and
// cpu_interposition_...).
bool boardkit_cpu_knows_code_at(uc_struct* uc, std::uint32_t physical);
void boardkit_cpu_check_all_stores(uc_struct* uc);
void boardkit_cpu_check_code(uc_struct* uc, mach::CodeCheck* check);
bool boardkit_cpu_interposition_expected();
bool boardkit_cpu_interposition_active();

}  // extern "C"
