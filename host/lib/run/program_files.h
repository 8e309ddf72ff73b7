// DOS program files on the runners' command lines: which arguments name one,
// the CPU options that run them (--cpu, --cpu-clock, --cpu-speed), and one run of a file
// on the machine's CPU core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/cpu/cpu_core.h"
#include "machine/dos/dos.h"

namespace host {

// The processor a runner gives program files and its clock; or, when
// instructions_per_second is not 0, a flat rate instead of the chip's clock
// counts.
struct CpuChoice {
  mach::CpuModel model;
  mach::CpuClock clock;
  std::uint64_t instructions_per_second = 0;
};

// The core for choice, attached to m.
std::unique_ptr<mach::CpuCore> make_cpu_core(mach::Machine& m, const CpuChoice& choice);

// A PROGRAM word as COMMAND.COM takes a command line: the program's name up
// to the first blank, and the command tail after that blank as it is
// ("PROG.COM /X 5" is PROG.COM with the tail "/X 5"; empty when none).
void split_program_word(const std::string& word, std::string* program, std::string* tail);

// The words of a tail (for a native program's argv): split at blanks.
std::vector<std::string> tail_words(const std::string& tail);

// Whether arg names a DOS program file: its name ends in .COM or .EXE, in any case.
bool is_program_file_name(const std::string& arg);

// The program's name in messages: the file's name in capitals ("TELSVC.COM").
std::string program_file_title(const std::string& path);

// "--cpu=" values: 186 (the 80186: no 386 instructions) or 386.
bool parse_cpu(const std::string& value, mach::CpuModel* model);
// "--cpu-speed=" values: millions of instructions a second, e.g. 8 or 2.5
// (0.001 to 10000).
bool parse_cpu_speed(const std::string& value, std::uint64_t* instructions_per_second);
// "--cpu-clock=" values: megahertz, e.g. 40 or 4.77 (0.1 to 1000).
bool parse_cpu_clock(const std::string& value, mach::CpuClock* clock);

// A DOS program's console output as a Linux program's standard output:
// CR LF line ends become LF, every other byte goes as it comes.
class DosStdout {
 public:
  void put(std::uint8_t c);
  // A CR still held back goes out (the program has ended).
  void finish();

 private:
  bool cr_ = false;
};

// Runs the program file at path as the next program of m on core, with the
// words args in its command tail (each after one blank), until the DOS ends it. Throws
// mach::ProgramFileError when it cannot be loaded (free memory) and
// mach::MachineError when the machine cannot go on with it.
mach::RunResult run_program_file(mach::Machine& m, mach::Dos& dos, mach::CpuCore& core, const std::string& path,
                                 const std::vector<std::string>& args = {});

}  // namespace host
