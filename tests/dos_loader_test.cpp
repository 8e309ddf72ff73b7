// Program files into memory: the .COM and .EXE layouts, the PSP and
// environment a program finds, its memory in the DOS's arena alongside
// native programs, and the files that are refused before anything runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/dos/dos_loader.h"
#include "machine/tellurin/tellurin_machine.h"
#include "platform/dos.h"
#include "tests/support/program_run.h"

namespace {

using mach::LoadedProgram;
using mach::ProgramFile;
using mach::TellurinMachine;

// mov ah,4Ch; int 21h
const std::string kCom = "\xB4\x4C\xCD\x21";

std::string word_bytes(unsigned w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }

// An MZ file: a two-paragraph header with its relocation table, then image.
struct Mz {
  std::string image;
  std::vector<std::pair<unsigned, unsigned>> relocations;  // (offset, segment)
  unsigned min_alloc = 0x20, max_alloc = 0x40;
  unsigned ss = 0, sp = 0x100, cs = 0, ip = 0;
  std::string bytes() const {
    const unsigned header_paras = 2 + static_cast<unsigned>(relocations.size() * 4 + 15) / 16;
    const unsigned total = header_paras * 16 + static_cast<unsigned>(image.size());
    std::string h = "MZ" + word_bytes(total % 512) + word_bytes((total + 511) / 512) +
                    word_bytes(static_cast<unsigned>(relocations.size())) + word_bytes(header_paras) +
                    word_bytes(min_alloc) + word_bytes(max_alloc) + word_bytes(ss) + word_bytes(sp) + word_bytes(0) +
                    word_bytes(ip) + word_bytes(cs) + word_bytes(0x20) + word_bytes(0);
    h.resize(0x20, '\0');
    for (auto [off, seg] : relocations) h += word_bytes(off) + word_bytes(seg);
    h.resize(header_paras * 16, '\0');
    return h + image;
  }
};

std::string far_string(const mach::Memory& mem, word seg, word off, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(mem.read8(seg, static_cast<word>(off + i)));
  return s;
}

class Loader : public testing::Test {
 protected:
  testsupport::TempDir dir;
  TellurinMachine m;
  LoadedProgram load(const std::string& name, const std::string& content, std::vector<std::string> args = {}) {
    ProgramFile f;
    f.path = dir.write(name, content);
    f.args = std::move(args);
    return mach::load_program(m, *m.dos, f);
  }
};

TEST_F(Loader, ComImageSitsAt100hOfItsPspWithAllMemory) {
  const LoadedProgram p = load("hello.com", kCom, {"/B9600", "X"});
  EXPECT_FALSE(p.exe);
  EXPECT_EQ(far_string(m.mem, p.psp, 0x100, 4), kCom);
  EXPECT_EQ(p.cs, p.psp);
  EXPECT_EQ(p.ss, p.psp);
  EXPECT_EQ(p.ip, 0x100);
  EXPECT_EQ(p.sp, 0xFFFE);
  EXPECT_EQ(m.mem.read16(p.ss, p.sp), 0) << "a RET goes to PSP:0000";
  EXPECT_EQ(p.regs().ds, p.psp);
  EXPECT_EQ(p.regs().es, p.psp);
  EXPECT_EQ(p.memory_top, mach::kMemoryTop);
  EXPECT_EQ(m.dos->current_psp(), p.psp);
}

TEST_F(Loader, PspHoldsTerminateMemoryTopTailAndEnvironment) {
  const LoadedProgram p = load("hello.com", kCom, {"/B9600", "X"});
  EXPECT_EQ(m.mem.read8(p.psp, 0), 0xCD);
  EXPECT_EQ(m.mem.read8(p.psp, 1), 0x20);
  EXPECT_EQ(m.mem.read16(p.psp, 2), p.memory_top);
  EXPECT_EQ(m.mem.read16(p.psp, 0x16), m.psp()) << "the parent";
  EXPECT_EQ(far_string(m.mem, p.psp, 0x50, 3), "\xCD\x21\xCB");
  EXPECT_EQ(m.mem.read8(p.psp, 0x80), 9);
  EXPECT_EQ(far_string(m.mem, p.psp, 0x81, 10), " /B9600 X\r");
  const word env = m.mem.read16(p.psp, 0x2C);
  EXPECT_EQ(env, p.env);
  const std::string want = std::string("PATH=C:\\\0\0\x01\0C:\\HELLO.COM\0", 25);
  EXPECT_EQ(far_string(m.mem, env, 0, static_cast<unsigned>(want.size())), want);
}

TEST_F(Loader, EnvironmentAndProgramAreArenaBlocksOwnedByThePsp) {
  const LoadedProgram p = load("hello.com", kCom);
  const auto blocks = m.dos->arena().blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].seg, p.env);
  EXPECT_EQ(blocks[0].owner, p.psp);
  EXPECT_EQ(blocks[1].seg, p.psp);
  EXPECT_EQ(blocks[1].owner, p.psp);
  EXPECT_TRUE(blocks[1].last);
  EXPECT_EQ(far_string(m.mem, p.psp - 1, 8, 8), std::string("HELLO\0\0\0", 8));
}

TEST_F(Loader, ExeIsRelocatedToItsLoadSegmentWithItsStackAndMemoryRequest) {
  Mz mz;
  mz.image = std::string(0x30, '\0');
  mz.image.replace(0x02, 2, word_bytes(0x0001));
  mz.image.replace(0x20, 2, word_bytes(0x0010));
  mz.image.replace(0x24, 2, word_bytes(0xBEEF));  // not relocated
  mz.relocations = {{0x0002, 0x0000}, {0x0000, 0x0002}};
  mz.cs = 0x0001;
  mz.ip = 0x0004;
  mz.ss = 0x0002;
  mz.sp = 0x0200;
  const LoadedProgram p = load("prog.exe", mz.bytes());
  const word load = static_cast<word>(p.psp + 0x10);
  EXPECT_TRUE(p.exe);
  EXPECT_EQ(m.mem.read16(load, 0x02), load + 1);
  EXPECT_EQ(m.mem.read16(load, 0x20), load + 0x10);
  EXPECT_EQ(m.mem.read16(load, 0x24), 0xBEEF);
  EXPECT_EQ(p.cs, load + 1);
  EXPECT_EQ(p.ip, 4);
  EXPECT_EQ(p.ss, load + 2);
  EXPECT_EQ(p.sp, 0x200);
  EXPECT_EQ(p.regs().ds, p.psp);
  // PSP, three paragraphs of image and the maximum extra memory asked for.
  EXPECT_EQ(p.memory_top, p.psp + 0x10 + 3 + 0x40);
  EXPECT_TRUE(m.dos->arena().blocks().back().free());
}

TEST_F(Loader, ExeAskingForAllMemoryGetsTheLargestBlock) {
  Mz mz;
  mz.image = std::string(0x10, '\x90');
  mz.max_alloc = 0xFFFF;
  const LoadedProgram p = load("all.exe", mz.bytes());
  EXPECT_EQ(p.memory_top, mach::kMemoryTop);
}

TEST_F(Loader, AProgramThatEndsGivesBackItsMemory) {
  const auto before = m.dos->arena().blocks();
  load("hello.com", kCom);
  const mach::RunResult r = m.dos->end_process(mach::ProgramEnd{4, false, 0});
  EXPECT_EQ(r.code, 4);
  const auto after = m.dos->arena().blocks();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.back().seg, before.back().seg);
  EXPECT_EQ(after.back().size, before.back().size);
  EXPECT_EQ(m.dos->return_code(), 4);
}

TEST_F(Loader, AProgramThatEndsHasItsFilesClosed) {
  mach::DosFiles files;
  mach::ScopedDosFiles use(files);
  dir.write("DATA.TXT", "x");
  ProgramFile f;
  f.path = dir.write("hello.com", kCom);
  int open_before_end = 0;
  mach::run_program_file(m, *m.dos, f, [&](const LoadedProgram& p) {
    // What the guest would do: open a file and end without closing it.
    farwrite(p.psp, 0x200, "DATA.TXT", 9);
    union REGS r {};
    struct SREGS s {};
    r.x.ax = 0x3D00;
    r.x.dx = 0x200;
    s.ds = p.psp;
    int86x(0x21, &r, &r, &s);
    open_before_end = files.open_count();
    r.x.ax = 0x4C00;
    int86(0x21, &r, &r);
  });
  EXPECT_EQ(open_before_end, 1);
  EXPECT_EQ(files.open_count(), 0);
}

// A guest program that stays resident keeps its block; a native program run
// afterwards starts above it, and a guest loaded after a native resident
// program starts above that one.
TEST_F(Loader, ResidentGuestAndNativeProgramsStackUpInMemory) {
  const LoadedProgram svc = load("telsvc.com", kCom);
  const mach::RunResult kept = m.dos->end_process(mach::ProgramEnd{0, true, 0x40});
  EXPECT_TRUE(kept.resident);
  EXPECT_EQ(m.dos->return_code(), 0x0300);
  EXPECT_EQ(m.mem.read16(svc.psp - 1, 3), 0x40);
  EXPECT_EQ(m.mem.read16(svc.psp + 0x40, 1), 0) << "free memory after it";

  mach::RunResult native = m.run_program(
      [](int, char**) {
        keep(0, 0x30);
        return 0;
      },
      {"C:\\NATIVE.EXE"});
  EXPECT_EQ(native.psp, svc.psp + 0x40 + 1);

  const LoadedProgram demo = load("teldemo.com", kCom);
  EXPECT_GT(demo.env, native.psp + 0x30) << "above the native resident program's paragraphs";
  const auto blocks = m.dos->arena().blocks();
  bool native_kept = false;
  for (const auto& b : blocks)
    if (b.seg == native.psp) native_kept = b.owner == native.psp && b.size == 0x30;
  EXPECT_TRUE(native_kept);
}

TEST_F(Loader, ATooLargeResidentRequestKeepsTheWholeBlock) {
  Mz mz;
  mz.image = std::string(0x10, '\x90');
  const LoadedProgram p = load("big.exe", mz.bytes());
  m.dos->end_process(mach::ProgramEnd{0, true, 0x9000});
  EXPECT_EQ(m.mem.read16(p.psp - 1, 3), p.memory_top - p.psp);
}

// Running a program file: the start function plays the CPU core here, making
// the DOS calls the program's code would make.
word dos_call(word ax, word dx = 0) {
  union REGS r {};
  r.x.ax = ax;
  r.x.dx = dx;
  int86(0x21, &r, &r);
  return r.x.bx;
}

TEST_F(Loader, RunningAProgramFileEndsWithItsExitCodeAndFreesItsMemory) {
  ProgramFile f;
  f.path = dir.write("hello.com", kCom);
  f.args = {"/X"};
  word psp_seen = 0, seam_psp = 0;
  LoadedProgram started;
  std::string tail;
  const mach::RunResult r = mach::run_program_file(m, *m.dos, f, [&](const LoadedProgram& p) {
    started = p;
    psp_seen = dos_call(0x6200);
    seam_psp = getpsp();
    tail = far_string(m.mem, p.psp, 0x80, 5);
    dos_call(0x4C05);
  });
  EXPECT_EQ(seam_psp, started.psp) << "the seam sees the same program";
  EXPECT_EQ(tail, std::string("\x03 /X\r", 5));
  EXPECT_EQ(r.code, 5);
  EXPECT_FALSE(r.resident);
  EXPECT_EQ(r.psp, started.psp);
  EXPECT_EQ(psp_seen, started.psp);
  ASSERT_EQ(m.dos->arena().blocks().size(), 1u);
  EXPECT_EQ(m.dos->arena().blocks()[0].seg, mach::kFirstProgramSegment);
}

TEST_F(Loader, ARunProgramFileThatStaysResidentKeepsItsMemoryForTheNext) {
  ProgramFile f;
  f.path = dir.write("telsvc.com", kCom);
  const mach::RunResult r = mach::run_program_file(m, *m.dos, f, [&](const LoadedProgram&) { dos_call(0x3100, 0x20); });
  EXPECT_TRUE(r.resident);
  EXPECT_EQ(r.paragraphs, 0x20);
  const mach::RunResult next = testsupport::run_code(m, [] {});
  EXPECT_EQ(next.psp, r.psp + 0x20 + 1);
}

// DOS keeps a program's block as it is when the program asks to keep more
// than it has (DX=FFFFh); the result says what was kept.
TEST_F(Loader, AKeepRequestLargerThanTheBlockKeepsTheBlock) {
  ProgramFile f;
  f.path = dir.write("greedy.com", kCom);
  std::uint16_t block = 0;
  const mach::RunResult r = mach::run_program_file(m, *m.dos, f, [&](const LoadedProgram& p) {
    block = static_cast<std::uint16_t>(p.memory_top - p.psp);
    dos_call(0x3100, 0xFFFF);
  });
  EXPECT_TRUE(r.resident);
  EXPECT_LT(block, 0xA000) << "a block within the machine's memory";
  EXPECT_EQ(r.paragraphs, block);
  EXPECT_EQ(m.dos->arena().blocks().size() > 0 ? m.mem.read16(static_cast<std::uint16_t>(r.psp - 1), 3) : 0, block)
      << "the block's own size";
}

TEST_F(Loader, AProgramThatStopsWithoutEndingThroughDosIsAnError) {
  ProgramFile f;
  f.path = dir.write("hello.com", kCom);
  try {
    mach::run_program_file(m, *m.dos, f, [](const LoadedProgram&) {});
    FAIL() << "no error";
  } catch (const mach::MachineError& e) {
    EXPECT_EQ(std::string(e.what()), "C:\\HELLO.COM stopped running without ending through DOS");
  }
  EXPECT_EQ(m.dos->arena().blocks().size(), 1u) << "its memory is free again";
  EXPECT_EQ(m.dos->current_psp(), m.psp());
}

TEST_F(Loader, ARefusedFileNeverStarts) {
  ProgramFile f;
  f.path = dir.path() + "/missing.exe";
  bool started = false;
  EXPECT_THROW(mach::run_program_file(m, *m.dos, f, [&](const LoadedProgram&) { started = true; }),
               mach::ProgramFileError);
  EXPECT_FALSE(started);
}

// Files that are no program: one message naming the file, memory untouched.
struct Refusal {
  const char* name;
  std::string file;  // "" with make_dir: a directory; with neither: missing
  bool make_dir;
  const char* message;  // after "<path>: "
};

class RefusedFile : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedFile, NamesTheFileAndLeavesMemoryAsItWas) {
  const Refusal& c = GetParam();
  testsupport::TempDir dir;
  TellurinMachine m;
  const std::string path = dir.path() + "/" + c.name;
  if (c.make_dir) {
    ::mkdir(path.c_str(), 0755);
  } else if (!c.file.empty() || std::string(c.name) == "empty.com") {
    dir.write(c.name, c.file);
  }
  const std::vector<std::uint8_t> before(m.mem.data(), m.mem.data() + mach::kMemorySize);
  ProgramFile f;
  f.path = path;
  try {
    mach::load_program(m, *m.dos, f);
    FAIL() << "loaded";
  } catch (const mach::ProgramFileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
  }
  EXPECT_TRUE(std::memcmp(before.data(), m.mem.data(), mach::kMemorySize) == 0) << "memory changed";
  // The same without a machine, except what only free memory can tell.
  if (std::string(c.message).rfind("does not fit", 0) == 0) {
    EXPECT_NO_THROW(mach::check_program_file(path));
  } else {
    EXPECT_THROW(mach::check_program_file(path), mach::ProgramFileError);
  }
  EXPECT_EQ(m.dos->current_psp(), m.psp()) << "no process started";
}

Mz huge_mz() {
  Mz mz;
  mz.image = std::string(0x10, '\x90');
  mz.min_alloc = 0x9800;
  return mz;
}

Mz truncated_image_mz() {
  Mz mz;
  mz.image = std::string(0x400, '\x90');
  return mz;
}

Mz reloc_past_end_mz() {
  Mz mz;
  mz.image = std::string(0x10, '\x90');
  mz.relocations = {{0, 0}};
  return mz;
}

const Refusal kRefusals[] = {
    {"missing.com", "", false, "no such program file"},
    {"folder.exe", "", true, "a directory, not a program file"},
    {"empty.com", "", false, "an empty file, not a program"},
    {"short.exe", std::string("MZ\x10\x00\x01\x00", 6), false, "truncated .EXE header (6 bytes; an MZ header has 28)"},
    {"cut.exe", truncated_image_mz().bytes().substr(0, 0x200), false,
     "truncated .EXE: its header gives 1056 bytes, the file has 512"},
    {"huge.exe", huge_mz().bytes(), false, "does not fit in memory: it needs 622896 bytes, 622592 are free"},
    // A page count of 0 with a short last page: a size below nothing, said
    // as it is rather than as a wrapped number of bytes.
    {"nopages.exe", std::string("MZ\x23\x00\x00\x00\x00\x00\x02\x00", 10) + std::string(0x30, '\0'), false,
     "bad .EXE header: an image of 0 pages"},
    {"toolong.com", std::string(0xFF01, '\x90'), false, "too large for a .COM program (65281 bytes; at most 65280)"},
};

INSTANTIATE_TEST_SUITE_P(Loader, RefusedFile, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& i) {
                           std::string n = i.param.name;
                           return n.substr(0, n.find('.'));
                         });

TEST(RefusedFileBytes, RelocationsPastTheEndOfTheFile) {
  testsupport::TempDir dir;
  TellurinMachine m;
  std::string bytes = reloc_past_end_mz().bytes();
  bytes[0x18] = '\xF0';  // the table's offset, far past the file's end
  ProgramFile f;
  f.path = dir.write("reloc.exe", bytes);
  try {
    mach::load_program(m, *m.dos, f);
    FAIL() << "loaded";
  } catch (const mach::ProgramFileError& e) {
    EXPECT_EQ(std::string(e.what()), f.path + ": truncated .EXE: its 1 relocations end past the end of the file");
  }
}

}  // namespace
