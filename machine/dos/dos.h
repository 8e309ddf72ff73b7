// The tiny DOS of the emulated machines, as host handlers on the vector
// table (INT 20h, INT 21h, and DOS's own INT 00h, 03h, 28h and 2Fh).
// Native programs reach it through int86; guest programs through the same
// far addresses.
//
// INT 21h answers the MS-DOS 3.30 calls a program on a diskless board can
// use, as that DOS does, with its error codes (AX with the carry set; AH=59h
// tells the last one with its class, action and locus):
// - console: 01h-0Ch (0Ch flushes the keys, then calls the one in AL), the
//   console being the machine's console_out hook and the keyboard; AUX and
//   PRN (04h, 05h, handles 3 and 4) are not connected;
// - the drive: 0Dh, 0Eh/19h (drive C: only, as drive number 2), 36h (free
//   space of the drive's root), 39h-3Bh and 47h (directories, one current
//   directory on the drive for the whole machine, as DOS keeps it), 41h,
//   43h, 56h, 4Eh/4Fh (find first and next, their state in the DTA that
//   1Ah/2Fh set and get), all on drive C: (dos_drive.h);
// - handles: 3Ch-3Fh, 40h (a write of no bytes cuts the file at its
//   position), 42h, 44h (IOCTL 00h-0Bh and 0Eh/0Fh for handles and drive C:),
//   45h/46h, 57h, 5Ah, 5Bh, 67h, 68h, 6Ch; every process has its own handle
//   table (20 handles unless 67h asks for more) whose entries a child gets
//   copies of, and the files of a process are closed when it ends (not when
//   it stays resident);
// - the machine: 25h/35h (vectors), 2Ah-2Dh (date and time, counting from 1
//   January 1980 00:00 at power-on on the machine's clock, moved by 2Bh and
//   2Dh), 2Eh/54h (verify), 30h (version 3.30), 33h (Ctrl-Break state), 34h
//   (InDOS flag), 37h (switch character), 38h (country: United States), 52h
//   (the list of lists: only the first MCB's segment before it), 58h
//   (allocation strategy), 59h, 5D0Ah, 62h, 66h (code page 437), 48h-4Ah (the
//   memory arena), 31h/4Ch/4Dh (ending, return code);
// - 71h (long names, which DOS 3.30 does not know): carry set, AX=7100h.
// A call this DOS does not answer returns the carry set and AX=1 (AL=0 for
// the FCB-era calls below 30h), and one line on standard error (notice)
// names it and where it was made, once per call; with set_strict(true) it
// is a MachineError instead. INT 00h prints "Divide overflow" and ends the
// program as Ctrl-C would (return code 0, ending type 1); INT 03h and 28h
// return; INT 2Fh answers every multiplex probe "not installed" (registers
// unchanged).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/bios.h"
#include "machine/dos/dos_drive.h"
#include "machine/dos/dos_memory.h"
#include "machine/dos/dosfiles.h"

namespace mach {

// The DOS is the machine's program memory: a native program's PSP is a
// block of the arena, taken and kept or freed by the same rules as a
// program file's (begin_native, end_native).
class Dos : public ProgramMemory {
 public:
  // memory_top: the segment where conventional memory ends. The arena's
  // first block begins at kFirstProgramSegment.
  Dos(Machine& m, KeySource keys, std::uint16_t memory_top = kMemoryTop);
  ~Dos() override;
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // The arena, where every program's memory is.
  DosArena& arena() { return arena_; }

  // A native program's PSP: a block of its PSP's paragraphs, first fit, owned
  // by itself and named after the program as a program file's block is.
  std::uint16_t begin_native(const std::string& name) override;
  // Its blocks are freed, or its PSP's block kept as a program file's is.
  std::uint16_t end_native(std::uint16_t psp, const ProgramEnd& end) override;

  // The running process: the guest program started last, or else the
  // machine's native program (INT 21h AH=62h).
  std::uint16_t current_psp() const;
  // A guest program whose PSP is psp starts (the loader calls this).
  void begin_process(std::uint16_t psp);
  // The running guest program ended with end: its memory and files are
  // freed, or its memory kept as end asks, and its parent runs again.
  RunResult end_process(const ProgramEnd& end);
  // AH=4Dh's word: the last program's exit code, with 3 in the high byte
  // when it stayed resident.
  std::uint16_t return_code() const { return return_code_; }

  // Calls not answered stop the machine (MachineError) instead of failing.
  void set_strict(bool on) { strict_ = on; }
  // Drive C:, where program files' names lead.
  DosDrive& drive() { return drive_; }
  // Where the line about a call not answered goes (without a line end);
  // standard error when not set.
  std::function<void(const std::string&)> notice;

  // A process's handle table: JFT entries index the open files (-1: free).
  static constexpr int kDefaultHandles = 20;

 private:
  void int21(Regs& r);
  // The groups of INT 21h, each false when it does not know the call.
  bool console_call(Regs& r);
  bool machine_call(Regs& r);
  bool handle_call(Regs& r);  // dos_files.cpp
  bool drive_call(Regs& r);   // dos_dirs.cpp
  void memory_call(Regs& r);
  void ioctl(Regs& r);
  void find(Regs& r, bool first);
  void parse_fcb_name(Regs& r);
  void extended_error(Regs& r);
  // A call not answered: AX=1 (AL=0) and the carry, or a stop when strict.
  void unmodelled(Regs& r, const std::string& what);
  // Ends a call: the carry clear, or set with AX the error (kept for 59h).
  void succeed(Regs& r) { r.set_carry(false); }
  void fail(Regs& r, DosError e);
  void divide_overflow();
  [[noreturn]] void terminate(int code, bool resident, std::uint16_t paragraphs);
  // The program at psp stays resident asking for paragraphs (at least 6, as
  // DOS keeps): its PSP's block is resized to them in place. A program
  // file's block holds its image, and a request larger than the block keeps
  // the block as it is; a native program's code and data are host code, not
  // in its block (its PSP), so its block grows to what it asks, as far as
  // the free memory after it goes (grow). Returns the paragraphs kept.
  std::uint16_t keep_resident(std::uint16_t psp, std::uint16_t paragraphs, bool grow);

  void out(std::uint8_t c);
  // A key's character; an extended key gives 0 and then its scan code.
  std::uint8_t key(bool echo);
  bool key_waiting();
  // AH=0Ah's line editing: at most max - 1 characters, ended by CR.
  std::string read_line(std::uint8_t max);
  std::string asciiz(std::uint16_t seg, std::uint16_t off) const;
  void put_asciiz(std::uint16_t seg, std::uint16_t off, const std::string& s);

  // The open files (DOS's system file table) and the running process's
  // handles. The first three are CON, AUX and PRN.
  enum class Device { Console, Aux, Prn, File };
  struct OpenFile {
    Device device = Device::File;
    int file = -1;  // the DosFiles handle of a file
    int refs = 0;   // handles that lead here, in every process
  };
  struct Process {
    std::uint16_t psp = 0;
    std::uint16_t parent = 0;
    std::uint32_t dta = 0;  // seg << 16 | off
    std::vector<int> handles;
  };
  Process& process();
  static std::vector<int> standard_handles();
  // The open file a handle of the running process leads to, or null.
  OpenFile* open_file(int handle);
  // A new handle of the running process for open file entry, or -1 (too many).
  int new_handle(int entry);
  // A new open file for a DosFiles handle: its entry.
  int add_open_file(int file);
  void release(int entry);
  void close_all(Process& p);
  void seconds_of_day(std::int64_t* day, std::int64_t* ns) const;

  Machine& m_;
  KeySource keys_;
  DosArena arena_;
  std::vector<Process> guests_;
  Process native_;  // the handles and DTA of native programs
  std::vector<OpenFile> sft_;
  std::uint16_t return_code_ = 0;
  bool aborted_ = false;  // the program ends as Ctrl-C ends it
  bool strict_ = false;
  std::vector<std::string> reported_;  // calls not answered, each told once
  DosDrive drive_;
  // 59h's last error: code, class, action, locus.
  std::uint16_t error_code_ = 0;
  std::uint8_t error_class_ = 0, error_action_ = 0, error_locus_ = 0;
  // The find calls' searches, named in the DTA by their number.
  struct Search {
    std::vector<DosDrive::Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Search> searches_;
  std::size_t next_search_ = 0;
  bool break_check_ = false;
  bool verify_ = false;
  std::uint8_t allocation_strategy_ = 0;
  std::int64_t clock_offset_ns_ = 0;  // what 2Bh and 2Dh moved the date and time by
  int pending_scan_ = -1;
  std::string console_line_;  // what AH=3Fh has read from the console and not yet given
};

}  // namespace mach
