// What the files of the CPU library (libboardkit-cpu.so) share among
// themselves: none of it is exported (cpu_library.map), and the programs
// that load the library never see it.
#pragma once

#include <cstdint>

#include "machine/cpu/cpu_libs.h"

namespace boardkit_cpu {

// Whether the library is the version whose calls the replacements know: the
// one check every replacement goes by (cpu_interpose.cpp).
bool known();

// The code check of the translation in progress on this thread (null: none,
// or the library is not the known version); cpu_interpose.cpp.
mach::CodeCheck* translation_check();

}  // namespace boardkit_cpu

extern "C" {

// The replacements of the code generator's functions (cpu_block_code.cpp)
// and the library's own, which they call.
void* tcg_const_i32_x86_64(void* tcg, std::int32_t value);
void* tcg_const_i64_x86_64(void* tcg, std::int64_t value);
void* gen_new_label_x86_64(void* tcg);
void* library_tcg_const_i32_x86_64(void* tcg, std::int32_t value);
void* library_tcg_const_i64_x86_64(void* tcg, std::int64_t value);
void* library_gen_new_label_x86_64(void* tcg);

}  // extern "C"
