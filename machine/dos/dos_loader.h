// The small DOS's program loader: a .COM or MZ .EXE file of the host put into
// a machine's memory as DOS's EXEC would, ready for the CPU core to start.
//
// Memory comes from the DOS's arena: an environment block (the strings, then
// a word 1 and the program's DOS path), and the program's block starting
// with its PSP (INT 20h at 0, the end of its memory at 2, the parent's PSP
// at 16h, the handle table at 18h, the environment's segment at 2Ch, the
// INT 21h call at 50h, blank FCBs at 5Ch and 6Ch, the command tail at 80h).
// The file's kind is decided by its first bytes, as DOS does: "MZ" (or "ZM")
// is an .EXE, anything else a .COM image.
//
// - .COM: the image at offset 100h of its PSP, the program given the largest
//   free block; CS = DS = ES = SS = PSP, IP = 100h, SP at the top of the
//   block (at most FFFEh) with a zero word there, so a RET reaches INT 20h.
// - .EXE: the load image after its header at the paragraph after the PSP,
//   each relocation adding that segment, CS:IP and SS:SP from the header;
//   the block holds the image and at least the header's minimum extra
//   paragraphs, and up to its maximum when that much is free.
//
// A file that cannot be a program (missing, a directory or other non-regular
// file, unreadable, empty, a truncated MZ header, relocation table or image,
// a .COM over 65280 bytes, more than free memory holds) throws
// ProgramFileError with one message that names the file, and memory is left
// as it was. Not modelled: overlays, loading high (both allocation fields
// zero is taken as "all memory"), FCBs parsed from the command tail.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/core/machine.h"
#include "machine/dos/dos.h"

namespace mach {

class ProgramFileError : public std::runtime_error {
 public:
  explicit ProgramFileError(const std::string& what) : std::runtime_error(what) {}
};

struct ProgramFile {
  std::string path;               // the file on the host
  std::string dos_path;           // the program's name in its environment; empty: C:\ and the file's name in capitals
  std::vector<std::string> args;  // the words of the command tail
  std::vector<std::string> environment = {"PATH=C:\\"};
};

// Where a loaded program starts: DS = ES = psp.
struct LoadedProgram {
  std::uint16_t psp = 0;
  std::uint16_t env = 0;
  std::uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
  std::uint16_t memory_top = 0;  // the paragraph after the program's block
  bool exe = false;
  std::string dos_path;
  Regs regs() const;  // the general and data segment registers at entry
};

// Throws ProgramFileError when the file at path cannot be a program, for
// everything but free memory (which only loading can tell): a runner checks
// all its files this way before it runs the first.
void check_program_file(const std::string& path);

// Loads file into m's free memory as the next guest process of dos (which
// then reports its PSP); dos.end_process() ends it.
LoadedProgram load_program(Machine& m, Dos& dos, const ProgramFile& file);

// Runs file as the next program of m: loads it, then runs it through
// Machine::run_loaded_program with the program's own PSP, so that the seam and the
// machine see it as the running program, and hands it to start (which runs
// it on the CPU core until the DOS ends it). The end the
// DOS reports (INT 20h, INT 21h AH=4Ch or AH=31h) frees or keeps its memory
// through dos.end_process(); the result is that end, with the program's
// PSP. A start that returns without the DOS ending the program is a
// MachineError; whatever start throws ends the program too (its memory is
// freed) and goes on to the caller, as does a ProgramFileError.
RunResult run_program_file(Machine& m, Dos& dos, const ProgramFile& file,
                           const std::function<void(const LoadedProgram&)>& start);

// The name a program file has in its own environment: C:\ and its name in capitals.
std::string dos_path_of(const std::string& host_path);

}  // namespace mach
