// Program memory has one owner, the DOS's arena: native programs and
// program files take their blocks from it and give them back to it by the
// same rules, so whichever kind runs first, the next one finds the chain
// of memory control blocks as DOS would leave it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boardservice/svcdata.h"
#include "boardservice/telsvc.h"
#include "machine/cpu/cpu_core.h"
#include "machine/dos/dos_loader.h"
#include "machine/tellurin/tellurin_machine.h"
#include "platform/dos.h"
#include "tests/support/program_run.h"

namespace {

using mach::kFirstProgramSegment;
using mach::kMemoryTop;

constexpr word kResident = telsvc::RESIDENT_PARAGRAPHS;
constexpr word kRes = 0x400;  // where the guest programs leave their results

// One memory control block as it lies in memory.
struct Mcb {
  char kind;  // 'M' or 'Z'
  word seg, owner, size;
  std::string name;
};

// The chain read straight from memory, from the first MCB to the 'Z' one:
// what any program walking it finds, with nothing brought up to date first.
std::vector<Mcb> chain_in_memory(const mach::Memory& mem) {
  std::vector<Mcb> out;
  for (std::uint32_t seg = kFirstProgramSegment - 1; seg < kMemoryTop && out.size() < 64;) {
    const auto s = static_cast<word>(seg);
    Mcb b{static_cast<char>(mem.read8(s, 0)), s, mem.read16(s, 1), mem.read16(s, 3), {}};
    for (word i = 8; i < 16 && mem.read8(s, i); ++i) b.name += static_cast<char>(mem.read8(s, i));
    out.push_back(b);
    if (b.kind != 'M') break;
    seg += 1u + b.size;
  }
  return out;
}

// The paragraphs from the block of the PSP psp to the top are one free block.
void expect_all_free_from(const mach::Memory& mem, word first_mcb) {
  const std::vector<Mcb> chain = chain_in_memory(mem);
  ASSERT_FALSE(chain.empty());
  const Mcb& last = chain.back();
  EXPECT_EQ(last.kind, 'Z');
  EXPECT_EQ(last.seg, first_mcb);
  EXPECT_EQ(last.owner, 0) << "free";
  EXPECT_EQ(last.seg + 1 + last.size, kMemoryTop);
}

class ProgramMemory : public testing::Test {
 protected:
  mach::TellurinMachine m;
  mach::CpuCore core{m, mach::CpuModel::i80386, 10'000'000};

  // TELSVC, native, resident.
  mach::RunResult native_telsvc() {
    const mach::RunResult r = testsupport::run_capturing(m, telsvc::main, {"C:\\TELSVC.EXE"}).result;
    EXPECT_TRUE(r.resident);
    EXPECT_EQ(r.paragraphs, kResident);
    return r;
  }
  // The guest program NAME (tests/guest/NAME.asm) as a program file.
  mach::RunResult program_file(const std::string& name, const std::vector<std::string>& args = {}) {
    mach::ProgramFile file;
    file.path = std::string(BOARDKIT_BINARY_DIR) + "/guest/" + name + ".bin";
    file.dos_path = "C:\\" + name + ".COM";
    file.args = args;
    return mach::run_program_file(m, *m.dos, file, [&](const mach::LoadedProgram& p) {
      mach::GuestRegs g;
      g.cs = p.cs, g.ip = p.ip, g.ss = p.ss, g.sp = p.sp;
      g.ds = g.es = p.psp;
      core.run(g);
    });
  }
  word result(word psp, int index) const { return m.mem.read16(psp, static_cast<word>(kRes + 2 * index)); }
};

// A program file that walks the chain from the list of lists finds the
// native TELSVC's block first, owned by its PSP, named and sized as kept,
// and memory it allocates lies past its own block.
TEST_F(ProgramMemory, AProgramFileWalkingTheChainFindsTheNativeResidentBlock) {
  const mach::RunResult svc = native_telsvc();
  ASSERT_EQ(svc.psp, kFirstProgramSegment);
  const mach::RunResult walk = program_file("mcbwalk");
  ASSERT_EQ(walk.code, 0);
  const word psp = result(walk.psp, 0);
  EXPECT_EQ(psp, walk.psp);
  const int n = result(psp, 1);
  ASSERT_EQ(n, 4) << "TELSVC, the environment, the walker, the free rest";
  auto block = [&](int i, int field) { return result(psp, 5 + 3 * i + field); };
  EXPECT_EQ(block(0, 0), svc.psp - 1);
  EXPECT_EQ(block(0, 1), svc.psp);
  EXPECT_EQ(block(0, 2), kResident);
  EXPECT_EQ(block(1, 0), svc.psp + kResident) << "the environment right after TELSVC";
  EXPECT_EQ(block(1, 1), psp);
  EXPECT_EQ(block(2, 0), psp - 1);
  EXPECT_EQ(block(2, 1), psp);
  EXPECT_EQ(block(2, 2), 0x100) << "what the walker kept of its block";
  EXPECT_EQ(block(3, 1), 0) << "free";
  EXPECT_EQ(block(3, 0) + 1 + block(3, 2), kMemoryTop);
  EXPECT_EQ(result(psp, 3), 0) << "the allocation succeeded";
  EXPECT_EQ(result(psp, 2), psp + 0x100 + 1) << "right after the walker's own block";
  // The walker's memory is free again; TELSVC's stays, named.
  const std::vector<Mcb> after = chain_in_memory(m.mem);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0].kind, 'M');
  EXPECT_EQ(after[0].owner, svc.psp);
  EXPECT_EQ(after[0].size, kResident);
  EXPECT_EQ(after[0].name, "TELSVC");
  expect_all_free_from(m.mem, static_cast<word>(svc.psp + kResident));
}

// A native program run after a resident one starts in a block of its own
// past the resident one's and its MCB, and memory it allocates lies past
// its PSP, which stays as it was written.
TEST_F(ProgramMemory, ANativeProgramAfterANativeResidentOneHasABlockOfItsOwn) {
  const mach::RunResult svc = native_telsvc();
  word block = 0, psp = 0;
  std::vector<Mcb> running;
  const mach::RunResult demo = testsupport::run_code(
      m,
      [&] {
        psp = getpsp();
        union REGS r {};
        r.h.ah = 0x48;
        r.x.bx = 0x100;
        int86(0x21, &r, &r);
        EXPECT_FALSE(r.x.cflag);
        block = r.x.ax;
        running = chain_in_memory(m.mem);
        EXPECT_EQ(peek(psp, 0), 0x20CD) << "its PSP's INT 20h, untouched";
        EXPECT_EQ(peekb(psp, 0x80), 0) << "an empty command tail";
        EXPECT_EQ(peekb(psp, 0x81), '\r');
      },
      "C:\\TELDEMO.EXE");
  EXPECT_EQ(demo.psp, svc.psp + kResident + 1);
  EXPECT_EQ(psp, demo.psp);
  EXPECT_EQ(block, demo.psp + 0x10 + 1) << "past its PSP's block and an MCB";
  ASSERT_EQ(running.size(), 4u);
  EXPECT_EQ(running[0].owner, svc.psp);
  EXPECT_EQ(running[0].size, kResident);
  EXPECT_EQ(running[1].seg, demo.psp - 1);
  EXPECT_EQ(running[1].owner, demo.psp);
  EXPECT_EQ(running[1].size, 0x10);
  EXPECT_EQ(running[1].name, "TELDEMO");
  EXPECT_EQ(running[2].seg, block - 1);
  EXPECT_EQ(running[2].owner, demo.psp);
  EXPECT_EQ(running[2].size, 0x100);
  EXPECT_EQ(running[3].kind, 'Z');
  EXPECT_EQ(running[3].owner, 0);
  expect_all_free_from(m.mem, static_cast<word>(svc.psp + kResident));
}

// A resident program file that gave its environment back leaves a hole
// too small for a PSP: the native program after it starts past it, and its
// end leaves the chain as the resident program left it.
TEST_F(ProgramMemory, ANativeProgramAfterAResidentProgramFileStartsPastIt) {
  const mach::RunResult tsr = program_file("resident", {"@"});
  ASSERT_TRUE(tsr.resident);
  EXPECT_EQ(tsr.paragraphs, 0x40);
  const std::vector<Mcb> before = chain_in_memory(m.mem);
  ASSERT_EQ(before.size(), 3u) << "the freed environment, the resident block, the free rest";
  EXPECT_EQ(before[0].owner, 0);
  EXPECT_EQ(before[1].seg, tsr.psp - 1);
  EXPECT_EQ(before[1].owner, tsr.psp);
  EXPECT_EQ(before[1].size, 0x40);
  const mach::RunResult native = testsupport::run_code(
      m, [] {}, "C:\\NATIVE.EXE");
  EXPECT_EQ(native.psp, tsr.psp + 0x40 + 1) << "past the resident block, not in the hole before it";
  const std::vector<Mcb> after = chain_in_memory(m.mem);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].seg, before[i].seg) << i;
    EXPECT_EQ(after[i].owner, before[i].owner) << i;
    EXPECT_EQ(after[i].size, before[i].size) << i;
  }
}

// A native program's blocks are free the moment it ends, its PSP's and
// those it allocated: the next one gets the same memory again.
TEST_F(ProgramMemory, ANativeProgramsEndFreesItsBlocks) {
  word first = 0, second = 0;
  auto allocate = [](word* seg) {
    union REGS r {};
    r.h.ah = 0x48;
    r.x.bx = 0x100;
    int86(0x21, &r, &r);
    *seg = r.x.ax;
  };
  const mach::RunResult one = testsupport::run_code(m, [&] { allocate(&first); });
  expect_all_free_from(m.mem, kFirstProgramSegment - 1);
  const mach::RunResult two = testsupport::run_code(m, [&] { allocate(&second); });
  expect_all_free_from(m.mem, kFirstProgramSegment - 1);
  EXPECT_EQ(one.psp, kFirstProgramSegment);
  EXPECT_EQ(two.psp, one.psp);
  EXPECT_EQ(first, kFirstProgramSegment + 0x10 + 1);
  EXPECT_EQ(second, first);
}

// A native program that stops the machine gives its memory back too.
TEST_F(ProgramMemory, ANativeProgramStoppedByTheMachineFreesItsBlocks) {
  EXPECT_THROW(testsupport::run_code(m,
                                     [] {
                                       union REGS r {};
                                       r.h.ah = 0x48;
                                       r.x.bx = 0x100;
                                       int86(0x21, &r, &r);
                                       mach::machine_error("stopped");
                                     }),
               mach::MachineError);
  expect_all_free_from(m.mem, kFirstProgramSegment - 1);
}

// With all memory kept by a resident program file, a native program cannot
// start: the machine stops, naming the program and what is free, and the
// chain stays as it was.
TEST_F(ProgramMemory, ANativeProgramWithNoRoomForItsPspStopsTheMachine) {
  const mach::RunResult tsr = program_file("resident", {"!"});
  ASSERT_TRUE(tsr.resident);
  const std::vector<Mcb> before = chain_in_memory(m.mem);
  bool ran = false;
  try {
    testsupport::run_code(
        m, [&] { ran = true; }, "C:\\NATIVE.EXE");
    FAIL() << "it started";
  } catch (const mach::MachineError& e) {
    EXPECT_EQ(std::string(e.what()),
              "C:\\NATIVE.EXE cannot start: no memory for its program segment prefix (it needs 256 bytes, " +
                  std::to_string(before[0].size * 16) + " are free)");
  }
  EXPECT_FALSE(ran);
  const std::vector<Mcb> after = chain_in_memory(m.mem);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].owner, before[i].owner) << i;
    EXPECT_EQ(after[i].size, before[i].size) << i;
  }
}

}  // namespace
