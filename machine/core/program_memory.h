// Who hands out the memory programs run in. The machine asks it for a
// native program's PSP when the program starts and tells it how the program
// ended; the DOS answers from its arena (machine/dos/dos.h), where program
// files' blocks come from too, so that every program's memory, native or
// not, is laid out in one chain of memory control blocks.
#pragma once

#include <cstdint>
#include <string>

namespace mach {

// Where programs' memory begins: the first block of the DOS's arena, and
// the PSP of every native program on a machine without a DOS.
constexpr std::uint16_t kFirstProgramSegment = 0x0800;

// Ends the running program: thrown by DOS's terminate services and caught
// only by Machine::run_program.
struct ProgramEnd {
  int code = 0;
  bool resident = false;
  std::uint16_t paragraphs = 0;
};

class ProgramMemory {
 public:
  virtual ~ProgramMemory() = default;
  // A native program named name (its DOS path) starts: the segment of its
  // PSP, the first paragraph of a block of its own. A MachineError when
  // there is no room for one.
  virtual std::uint16_t begin_native(const std::string& name) = 0;
  // The native program whose PSP is psp ended as end says: its memory is
  // free again, or its PSP's block is kept as end asks. Returns the
  // paragraphs kept (0 when it did not stay resident).
  virtual std::uint16_t end_native(std::uint16_t psp, const ProgramEnd& end) = 0;
};

}  // namespace mach
