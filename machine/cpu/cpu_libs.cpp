// The CPU emulator (Unicorn) and the disassembler (Capstone), linked into
// the programs from build-time copies of their static libraries
// (scripts/cpu_static_libs.sh): only their x86 parts, so that the loader
// relocates a small part of what the shared libraries hold (some 126,000
// relocations, several milliseconds and megabytes in every run), and
// nothing of them is resident in a run that never starts a core beyond
// what the loader relocates.
//
// Two of the emulator's calls are defined here in the library's place (they
// are in cpu_interposed.def with the others): the engine that runs is known
// to the replacements of cpu_interpose.cpp while uc_emu_start runs, and a
// closed engine is forgotten.
#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

#include "machine/cpu/cpu_interpose.h"
#include "machine/cpu/cpu_libs.h"

extern "C" {

uc_err uc_close(uc_engine* uc) {
  mach::interposition_forget(uc);
  return library_uc_close(uc);
}

uc_err uc_emu_start(uc_engine* uc, std::uint64_t begin, std::uint64_t until, std::uint64_t timeout, size_t count) {
  uc_struct* const outer = mach::interposition_enter(uc);
  const uc_err err = library_uc_emu_start(uc, begin, until, timeout, count);
  mach::interposition_leave(outer);
  return err;
}

}  // extern "C"

namespace mach {

const char* cpu_library_error() { return ""; }

std::string cpu_library_versions() {
  unsigned uc_major = 0, uc_minor = 0;
  const unsigned uc_word = uc_version(&uc_major, &uc_minor);
  int cs_major = 0, cs_minor = 0;
  cs_version(&cs_major, &cs_minor);
  // The word's third byte is the release's patch number.
  return "CPU emulator: Unicorn " + std::to_string(uc_major) + "." + std::to_string(uc_minor) + "." +
         std::to_string((uc_word >> 8) & 0xFF) + " (linked in)\n" + "disassembler: Capstone " +
         std::to_string(cs_major) + "." + std::to_string(cs_minor) + " (linked in)\n";
}

}  // namespace mach
