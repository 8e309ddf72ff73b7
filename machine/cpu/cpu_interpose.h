// The CPU emulator's functions replaced in the programs (cpu_interpose.cpp):
// what the library loader and the CPU core tell it and ask of it.
#pragma once

struct uc_struct;

namespace mach {

class CodeCheck;

// The loaded library's own function of this name (null when none is loaded
// or it has none); cpu_libs.cpp.
void* cpu_library_symbol(const char* name);

// Around every uc_emu_start: the engine that runs on this thread from now
// (the one that ran before is returned and handed back when it ends).
uc_struct* interposition_enter(uc_struct* uc);
void interposition_leave(uc_struct* outer);
// The engine is being closed.
void interposition_forget(const uc_struct* uc);

// Whether the replacements are in force: the library is the version they
// were written for, every name in cpu_interposed.def is the programs' own
// export, and the library has called them (true only once a core has run
// some guest code). A program that expects them (the version is the known
// one) and finds them not active has lost the quick stores.
bool cpu_interposition_expected();

// The code check of the translation in progress on this thread (null: none,
// or the library is not the known version).
CodeCheck* translation_check();
bool cpu_interposition_active();

}  // namespace mach
