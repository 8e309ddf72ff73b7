// The CPU emulator's functions replaced in the programs (cpu_interpose.cpp,
// cpu_libs.cpp): what the CPU core tells them and asks of them.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>

// The library's own functions that the replacements hand on to: each name in
// cpu_interposed.def is, in the library linked in, a weak definition that
// the programs' function of that name overrides, and the library's own is
// kept under library_<name> (scripts/cpu_static_libs.sh).
extern "C" {
uc_err library_uc_close(uc_engine* uc);
uc_err library_uc_emu_start(uc_engine* uc, std::uint64_t begin, std::uint64_t until, std::uint64_t timeout,
                            size_t count);
}

namespace mach {

// Around every uc_emu_start: the engine that runs on this thread from now
// (the one that ran before is returned and handed back when it ends).
uc_struct* interposition_enter(uc_struct* uc);
void interposition_leave(uc_struct* outer);
// The engine is being closed.
void interposition_forget(const uc_struct* uc);

// Whether the replacements are in force: the library is the version they
// were written for, every name in cpu_interposed.def is the programs' own
// function and not the library's, and the library has called them (true
// only once a core has run some guest code). A program that expects them
// (the version is the known one) and finds them not active has lost the
// quick stores.
bool cpu_interposition_expected();
bool cpu_interposition_active();

}  // namespace mach
