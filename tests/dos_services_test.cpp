// The small DOS and BIOS as a program sees them: each function called through
// int86x on the emulated Tellurin (whose DOS console is collected) or PC
// (whose console is the display), with its data set up through far memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "machine/tellurin/tellurin_machine.h"
#include "platform/dos.h"
#include "tests/support/program_run.h"

namespace {

using mach::TellurinMachine;
using testsupport::run_code;

// Where a case's data lies: a buffer in free memory that DS:DX points at.
constexpr word kDataSeg = 0x6000;
constexpr word kDataOff = 0x0010;

struct Call {
  std::uint8_t intno;
  word ax, bx = 0, cx = 0, dx = kDataOff;
  word es = kDataSeg;
};

struct Out {
  union REGS r;
  struct SREGS s;
};

Out call(const Call& c) {
  Out o{};
  union REGS in {};
  in.x.ax = c.ax;
  in.x.bx = c.bx;
  in.x.cx = c.cx;
  in.x.dx = c.dx;
  o.s.ds = kDataSeg;
  o.s.es = c.es;
  int86x(c.intno, &in, &o.r, &o.s);
  return o;
}

void push_keys(mach::Keyboard& kb, const std::string& keys) {
  for (char ch : keys) {
    auto k = mach::key_for_char(static_cast<std::uint8_t>(ch));
    kb.push(k.first, k.second);
  }
}

std::string data(unsigned n) {
  std::string s(n, '\0');
  farread(&s[0], kDataSeg, kDataOff, n);
  return s;
}

// Runs body as program code in m and expects the machine to stop with a
// message that contains text.
void expect_stop(mach::Machine& m, const std::function<void()>& body, const std::string& text) {
  try {
    run_code(m, body);
    ADD_FAILURE() << "no error; expected one naming " << text;
  } catch (const mach::MachineError& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

// One function: its call, what is there before it, and what it gives back.
struct Case {
  const char* name;
  Call call;
  std::string keys;    // typed before the call
  std::string memory;  // at DS:DX before the call
  mach::ns_t at = 0;   // the machine's clock when the call is made
  std::optional<word> ax, bx, cx, dx;
  bool carry = false;
  std::optional<bool> zero;
  std::string console;  // what the DOS console showed
  std::string memory_after;
};

class DosFunction : public testing::TestWithParam<Case> {};

TEST_P(DosFunction, AnswersAsDos) {
  const Case& c = GetParam();
  mach::TellurinOptions opts;
  opts.time_limit = mach::kNever;
  TellurinMachine m(opts);
  m.clock.run_until(c.at);
  push_keys(m.keyboard, c.keys);
  Out o{};
  run_code(m, [&] {
    if (!c.memory.empty()) farwrite(kDataSeg, kDataOff, c.memory.data(), static_cast<unsigned>(c.memory.size()));
    o = call(c.call);
    if (!c.memory_after.empty()) {
      EXPECT_EQ(data(static_cast<unsigned>(c.memory_after.size())), c.memory_after);
    }
  });
  if (c.ax) {
    EXPECT_EQ(o.r.x.ax, *c.ax);
  }
  if (c.bx) {
    EXPECT_EQ(o.r.x.bx, *c.bx);
  }
  if (c.cx) {
    EXPECT_EQ(o.r.x.cx, *c.cx);
  }
  if (c.dx) {
    EXPECT_EQ(o.r.x.dx, *c.dx);
  }
  EXPECT_EQ(o.r.x.cflag != 0, c.carry);
  if (c.zero) {
    EXPECT_EQ((o.r.x.flags & FLAG_ZERO) != 0, *c.zero);
  }
  EXPECT_EQ(m.console(), c.console);
}

const mach::ns_t kDay = 86400 * mach::kNsPerSec;

// Rows name only what they check; the rest keeps its default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const Case kCases[] = {
    {"CharacterOutput", {0x21, 0x0200, 0, 0, 'A'}, "", "", 0, 0x0241, {}, {}, {}, false, {}, "A"},
    {"DirectOutput", {0x21, 0x0600, 0, 0, 'x'}, "", "", 0, {}, {}, {}, {}, false, {}, "x"},
    {"DirectInputNoKey", {0x21, 0x0600, 0, 0, 0xFF}, "", "", 0, 0x0600, {}, {}, {}, false, true, ""},
    {"DirectInputKey", {0x21, 0x0600, 0, 0, 0xFF}, "k", "", 0, 0x066B, {}, {}, {}, false, false, ""},
    {"InputWithEcho", {0x21, 0x0100}, "q", "", 0, 0x0171, {}, {}, {}, false, {}, "q"},
    {"InputWithoutEcho", {0x21, 0x0700}, "w", "", 0, 0x0777, {}, {}, {}, false, {}, ""},
    {"InputCheckingBreak", {0x21, 0x0800}, "e", "", 0, 0x0865, {}, {}, {}, false, {}, ""},
    {"StringOutput", {0x21, 0x0900}, "", "Hi there$not this", 0, {}, {}, {}, {}, false, {}, "Hi there"},
    {"BufferedInputEditsTheLine",
     {0x21, 0x0A00},
     "ab\bc\r",
     "\x05",
     0,
     {},
     {},
     {},
     {},
     false,
     {},
     "ab\b \bc\r",
     std::string("\x05\x02"
                 "ac\r",
                 5)},
    {"BufferedInputRingsWhenFull",
     {0x21, 0x0A00},
     "abc\r",
     "\x03",
     0,
     {},
     {},
     {},
     {},
     false,
     {},
     "ab\x07\r",
     std::string("\x03\x02"
                 "ab\r",
                 5)},
    {"InputStatusWithKey", {0x21, 0x0B00}, "z", "", 0, 0x0BFF},
    {"InputStatusWithoutKey", {0x21, 0x0B00}, "", "", 0, 0x0B00},
    {"DateAtPowerOn", {0x21, 0x2A00}, "", "", 0, 0x2A02, {}, 1980, 0x0101},
    {"DateOnALeapDay", {0x21, 0x2A00}, "", "", 59 * kDay + 1, 0x2A05, {}, 1980, 0x021D},
    {"DateYearsLater", {0x21, 0x2A00}, "", "", 366 * kDay, 0x2A04, {}, 1981, 0x0101},
    {"Time", {0x21, 0x2C00}, "", "", 3723 * mach::kNsPerSec + 450 * mach::kNsPerMs, {}, {}, 0x0102, 0x032D},
    {"Version", {0x21, 0x3000}, "", "", 0, 0x1E03},
    {"ConsoleDeviceInformation", {0x21, 0x4400, 1}, "", "", 0, {}, {}, {}, 0x80D3},
    {"DeviceInformationOfAHandleNotOpen", {0x21, 0x4400, 7}, "", "", 0, 6, {}, {}, {}, true},
    {"AuxIsNotConnected", {0x21, 0x4000, 3, 1}, "", "x", 0, 6, {}, {}, {}, true},
    {"CloseAHandleNotOpen", {0x21, 0x3E00, 9}, "", "", 0, 6, {}, {}, {}, true},
    {"ReadTheConsoleGivesALine", {0x21, 0x3F00, 0, 10}, "hi\r", "", 0, 4, {}, {}, {}, false, {}, "hi\r\n", "hi\r\n"},
    {"ReadTheConsolePartOfALine", {0x21, 0x3F00, 0, 1}, "hi\r", "", 0, 1, {}, {}, {}, false, {}, "hi\r\n", "h"},
    {"WriteTheConsole", {0x21, 0x4000, 1, 3}, "", "abc", 0, 3, {}, {}, {}, false, {}, "abc"},
    {"WriteStandardError", {0x21, 0x4000, 2, 2}, "", "!\n", 0, 2, {}, {}, {}, false, {}, "!\n"},
    {"OpenAMissingFile", {0x21, 0x3D00}, "", std::string("NOFILE.TXT\0", 11), 0, 2, {}, {}, {}, true},
    {"OpenOnDriveC", {0x21, 0x3D00}, "", std::string("C:\\X.TXT\0", 9), 0, 2, {}, {}, {}, true},
    {"OpenOnAnotherDrive", {0x21, 0x3D00}, "", std::string("D:\\X.TXT\0", 9), 0, 3, {}, {}, {}, true},
    {"OpenWithABadAccessCode", {0x21, 0x3D05}, "", std::string("X.TXT\0", 6), 0, 0x0C, {}, {}, {}, true},
    {"DeleteAMissingFile", {0x21, 0x4100}, "", std::string("NOFILE.TXT\0", 11), 0, 2, {}, {}, {}, true},
    {"AllocateMoreThanThereIs", {0x21, 0x4800, 0xFFFF}, "", "", 0, 8, 0xA000 - 0x0800 - 0x10 - 1, {}, {}, true},
    {"FreeWhatIsNoBlock", {0x21, 0x4900, 0, 0, 0, 0x1234}, "", "", 0, 9, {}, {}, {}, true},
    {"ResizeWhatIsNoBlock", {0x21, 0x4A00, 0x10, 0, 0, 0x1234}, "", "", 0, 9, {}, {}, {}, true},
    {"ReturnCodeBeforeAnyProgramEnded", {0x21, 0x4D00}, "", "", 0, 0},
    {"Psp", {0x21, 0x6200}, "", "", 0, {}, 0x0800},
    {"KeyboardCheckNoKey", {0x16, 0x0100}, "", "", 0, {}, {}, {}, {}, false, true},
    {"KeyboardRead", {0x16, 0x0000}, "a", "", 0, 0x1E61},
    {"KeyboardShiftState", {0x16, 0x0200}, "", "", 0, 0x0200},
    {"TickCount", {0x1A, 0x0000}, "", "", 0, 0x0000, {}, 0, 0},
    {"ConfigurationTable", {0x15, 0xC000}, "", "", 0, 0x0000, mach::kConfigTableOff},
    {"AnUnknownCallFailsWithAx1", {0x21, 0xE000}, "", "", 0, 1, {}, {}, {}, true},
    {"AnUnknownOldCallGivesAl0", {0x21, 0x1100}, "", "", 0, 0x1100, {}, {}, {}, true},
    {"TheLongNameProbeFindsNone", {0x21, 0x7100}, "", "", 0, 0x7100, {}, {}, {}, true},
    {"CurrentDriveIsC", {0x21, 0x1900}, "", "", 0, 0x1902},
    {"SelectDiskTellsTheLetters", {0x21, 0x0E00, 0, 0, 2}, "", "", 0, 0x0E03},
    {"BreakStateStartsOff", {0x21, 0x3300, 0, 0, 0x00FF}, "", "", 0, {}, {}, {}, 0x0000},
    {"BreakStateOfDos4IsNotThere", {0x21, 0x3302}, "", "", 0, 0x33FF},
    {"CountryIsTheUnitedStates",
     {0x21, 0x3800},
     "",
     "",
     0,
     {},
     1,
     {},
     {},
     false,
     {},
     "",
     std::string("\0\0$\0\0\0\0,\0.\0-\0:\0", 16)},
    {"FreeSpaceOfAnotherDrive", {0x21, 0x3604, 0, 0, 4}, "", "", 0, 0xFFFF},
    {"CurrentDirectoryOfAnotherDrive", {0x21, 0x4700, 0, 0, 4}, "", "", 0, 15, {}, {}, {}, true},
    {"AllocationStrategyIsFirstFit", {0x21, 0x5800}, "", "", 0, 0},
    {"CodePage437", {0x21, 0x6601}, "", "", 0, {}, 437, {}, 437},
    {"SetDateRefusesTheThirtiethOfFebruary", {0x21, 0x2B00, 0, 1990, 0x021E}, "", "", 0, 0x2BFF},
    {"SetTimeTakesAValidTime", {0x21, 0x2D00, 0, 0x0C1E, 0x0000}, "", "", 0, 0x2D00},
    {"FindFirstFindsNothing", {0x21, 0x4E00}, "", std::string("NOPE.*\0", 7), 0, 18, {}, {}, {}, true},
    {"FindFirstInAMissingDirectory", {0x21, 0x4E00}, "", std::string("NOWHERE\\*.*\0", 12), 0, 3, {}, {}, {}, true},
    {"ConsoleInputStatusWithoutKey", {0x21, 0x4406, 0}, "", "", 0, 0x4400},
    {"ConsoleInputStatusWithKey", {0x21, 0x4406, 0}, "k", "", 0, 0x44FF},
    {"DriveCIsNotRemovable", {0x21, 0x4408, 3}, "", "", 0, 1},
    {"DriveDIsNotThere", {0x21, 0x4408, 4}, "", "", 0, 15, {}, {}, {}, true},
    {"DuplicateAHandleNotOpen", {0x21, 0x4500, 9}, "", "", 0, 6, {}, {}, {}, true},
    {"MemorySize", {0x12, 0x0000}, "", "", 0, 640},
    {"NoDiskToReset", {0x13, 0x0000}, "", "", 0, 0x0100, {}, {}, {}, true},
    {"NoDiskOfAnyType", {0x13, 0x1500, 0, 0, 0x80}, "", "", 0, 0x0000},
    {"NoSerialPortBehindTheBios", {0x14, 0x0300}, "", "", 0, 0x8000},
    {"NoPrinter", {0x17, 0x0200}, "", "", 0, 0x0100},
    {"NoMouseDriver", {0x33, 0x0000}, "", "", 0, 0x0000},
    {"MultiplexProbeFindsNothingInstalled", {0x2F, 0x1600}, "", "", 0, 0x1600},
    {"IdleReturns", {0x28, 0x1234}, "", "", 0, 0x1234},
    {"BreakpointReturns", {0x03, 0x4321}, "", "", 0, 0x4321},
    {"NoRealTimeClockOnTheBoard", {0x1A, 0x0200}, "", "", 0, {}, {}, {}, {}, true},
    {"TeletypeOnTheBoardsConsole", {0x10, 0x0E41}, "", "", 0, {}, {}, {}, {}, false, {}, "A"},
};
#pragma GCC diagnostic pop

INSTANTIATE_TEST_SUITE_P(Int21hAndBios, DosFunction, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// With the DOS strict, calls it does not answer stop the machine, naming
// the call; so do BIOS calls the machine does not model, strict or not.
class Unanswered : public testing::TestWithParam<std::pair<Call, const char*>> {};

TEST_P(Unanswered, StopsTheMachineNamingTheFunction) {
  TellurinMachine m;
  m.dos->set_strict(true);
  expect_stop(
      m, [&] { call(GetParam().first); }, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Dos, Unanswered,
                         testing::Values(std::make_pair(Call{0x21, 0x1100}, "INT 21h AH=11h"),
                                         std::make_pair(Call{0x21, 0x4B00}, "INT 21h AH=4Bh"),
                                         std::make_pair(Call{0x21, 0x4410, 1}, "INT 21h AH=44h AL=10h"),
                                         std::make_pair(Call{0x1A, 0x0A00}, "INT 1Ah AH=0Ah"),
                                         std::make_pair(Call{0x21, 0x0900, 0, 0, 0xF000}, "no '$' ends the string"),
                                         std::make_pair(Call{0x16, 0x0500}, "INT 16h AH=05h")));

// A call not answered is told once per call, however often it is made,
// naming where it was made; the old calls give AL=0, the others AX=1.
TEST(DosUnanswered, EachCallIsToldOnceAndFailsAsDosFailsIt) {
  TellurinMachine m;
  std::vector<std::string> told;
  m.dos->notice = [&](const std::string& line) { told.push_back(line); };
  Out a{}, b{}, old{};
  run_code(m, [&] {
    a = call({0x21, 0xE000});
    call({0x21, 0xE000});
    b = call({0x21, 0xE100});
    old = call({0x21, 0x1155});
  });
  EXPECT_EQ(a.r.x.ax, 1);
  EXPECT_TRUE(a.r.x.cflag);
  EXPECT_EQ(b.r.x.ax, 1);
  EXPECT_EQ(old.r.x.ax, 0x1100);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0],
            "DOS: INT 21h AH=E0h is not modelled (called from native code); it returned AX=0001h with the carry set");
  EXPECT_EQ(told[1],
            "DOS: INT 21h AH=E1h is not modelled (called from native code); it returned AX=0001h with the carry set");
  EXPECT_EQ(told[2],
            "DOS: INT 21h AH=11h is not modelled (called from native code); it returned AL=00h with the carry set");
}

TEST(DosConsole, AnExtendedKeyComesAsZeroThenItsScanCode) {
  TellurinMachine m;
  m.keyboard.push(0, 0x3B);  // F1
  word first = 0, second = 0;
  run_code(m, [&] {
    first = call({0x21, 0x0800}).r.x.ax;
    second = call({0x21, 0x0700}).r.x.ax;
  });
  EXPECT_EQ(first, 0x0800);
  EXPECT_EQ(second, 0x073B);
}

TEST(DosConsole, InputWaitsForAKeyInVirtualTime) {
  TellurinMachine m;
  m.clock.schedule_at(5 * mach::kNsPerSec, [&] { push_keys(m.keyboard, "y"); });
  word got = 0;
  run_code(m, [&] { got = call({0x21, 0x0100}).r.x.ax; });
  EXPECT_EQ(got, 0x0179);
  EXPECT_GE(m.clock.now(), 5 * mach::kNsPerSec);
}

TEST(DosTerminate, EndsTheProgramWithItsCodeAndReturnCode) {
  struct End {
    Call call;
    int code;
    bool resident;
    word paragraphs;
    word return_code;
  } ends[] = {
      {{0x21, 0x4C07}, 7, false, 0, 0x0007},
      {{0x21, 0x3103, 0, 0, 0x40}, 3, true, 0x40, 0x0303},
      {{0x20, 0}, 0, false, 0, 0x0000},
  };
  for (const End& e : ends) {
    TellurinMachine m;
    mach::RunResult r = run_code(m, [&] { call(e.call); });
    EXPECT_EQ(r.code, e.code);
    EXPECT_EQ(r.resident, e.resident);
    EXPECT_EQ(r.paragraphs, e.paragraphs);
    EXPECT_EQ(m.dos->return_code(), e.return_code);
  }
}

TEST(DosVectors, SetThenGet) {
  TellurinMachine m;
  Out got{};
  run_code(m, [&] {
    union REGS r {};
    struct SREGS s {};
    r.x.ax = 0x2560;
    r.x.dx = 0x5678;
    s.ds = 0x1234;
    int86x(0x21, &r, &r, &s);
    got = call({0x21, 0x3560});
  });
  EXPECT_EQ(m.mem.vector(0x60), 0x12345678u);
  EXPECT_EQ(got.s.es, 0x1234);
  EXPECT_EQ(got.r.x.bx, 0x5678);
}

// --- memory ---

TEST(DosMemory, AllocateResizeAndFreeThroughTheArena) {
  TellurinMachine m;
  word a = 0, b = 0;
  Out grow{}, shrink{}, grow_back{}, too_big{};
  run_code(m, [&] {
    a = call({0x21, 0x4800, 0x100}).r.x.ax;
    b = call({0x21, 0x4800, 0x80}).r.x.ax;
    too_big = call({0x21, 0x4A00, 0x200, 0, 0, a});
    shrink = call({0x21, 0x4A00, 0x40, 0, 0, a});
    grow_back = call({0x21, 0x4A00, 0x100, 0, 0, a});
    call({0x21, 0x4900, 0, 0, 0, b});
    grow = call({0x21, 0x4A00, 0x200, 0, 0, a});
    // The chain as DOS keeps it while the program runs: 'M' blocks, the
    // last one 'Z' up to the top of memory.
    EXPECT_EQ(peekb(a - 1, 0), 'M');
    EXPECT_EQ(peek(a - 1, 1), getpsp());
    EXPECT_EQ(peek(a - 1, 3), 0x200);
    auto blocks = m.dos->arena().blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(blocks.back().last);
    EXPECT_EQ(blocks.back().end(), mach::kMemoryTop);
  });
  const word psp = 0x0800;
  EXPECT_EQ(a, psp + 0x10 + 1) << "after the native program's PSP and an MCB";
  EXPECT_EQ(b, a + 0x100 + 1);
  EXPECT_TRUE(too_big.r.x.cflag);
  EXPECT_EQ(too_big.r.x.ax, 8);
  EXPECT_EQ(too_big.r.x.bx, 0x100) << "the most the block can have in place";
  EXPECT_FALSE(shrink.r.x.cflag);
  EXPECT_FALSE(grow_back.r.x.cflag);
  EXPECT_FALSE(grow.r.x.cflag) << "grows into the freed neighbour";
}

TEST(DosMemory, AnEndedNativeProgramsBlocksAreFreeAgain) {
  TellurinMachine m;
  run_code(m, [&] { call({0x21, 0x4800, 0x100}); });
  auto blocks = m.dos->arena().blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].free());
  EXPECT_EQ(blocks[0].seg, mach::kFirstProgramSegment);
}

TEST(DosMemory, ABrokenChainIsReportedNotFollowed) {
  TellurinMachine m;
  Out o{};
  run_code(m, [&] {
    pokeb(0x07FF, 0, 'X');
    o = call({0x21, 0x4800, 0x10});
  });
  EXPECT_TRUE(o.r.x.cflag);
  EXPECT_EQ(o.r.x.ax, 7);
}

// --- files ---

class DosFiles : public testing::Test {
 protected:
  testsupport::TempDir dir;
  mach::DosFiles files;  // a table of the test's own: no handles from other tests
  mach::ScopedDosFiles use{files};
  TellurinMachine m;

  // Puts an ASCIIZ name at DS:DX.
  static void name(const char* n) { farwrite(kDataSeg, kDataOff, n, static_cast<unsigned>(std::strlen(n) + 1)); }
  static void put(const std::string& s) { farwrite(kDataSeg, kDataOff, s.data(), static_cast<unsigned>(s.size())); }
};

TEST_F(DosFiles, CreateWriteSeekReadCloseDelete) {
  Out w{}, seek_end{}, read{}, closed{}, del{};
  std::string back;
  run_code(m, [&] {
    name("OUT.TXT");
    const word h = call({0x21, 0x3C00, 0, 0}).r.x.ax;
    EXPECT_GE(h, 5);
    put("hello");
    w = call({0x21, 0x4000, h, 5});
    seek_end = call({0x21, 0x4202, h, 0, 0});
    call({0x21, 0x4200, h, 0, 1});
    read = call({0x21, 0x3F00, h, 16});
    back = data(read.r.x.ax);
    closed = call({0x21, 0x3E00, h});
  });
  EXPECT_EQ(w.r.x.ax, 5);
  EXPECT_EQ(seek_end.r.x.ax, 5);
  EXPECT_EQ(seek_end.r.x.dx, 0);
  EXPECT_EQ(back, "ello");
  EXPECT_FALSE(closed.r.x.cflag);
  EXPECT_EQ(dir.read("OUT.TXT"), "hello");
  run_code(m, [&] {
    name("OUT.TXT");
    del = call({0x21, 0x4100});
  });
  EXPECT_FALSE(del.r.x.cflag);
  EXPECT_FALSE(dir.exists("OUT.TXT"));
}

// A write of no bytes cuts the file at its position, or makes it that long.
TEST_F(DosFiles, AWriteOfNoBytesEndsTheFileAtItsPosition) {
  dir.write("KEEP.TXT", "whole");
  const std::pair<word, std::string> cases[] = {{3, "who"}, {5, std::string("who\0\0", 5)}};
  for (const auto& c : cases) {
    const word at = c.first;
    const std::string& left = c.second;
    Out o{};
    run_code(m, [&] {
      name("KEEP.TXT");
      const word h = call({0x21, 0x3D02}).r.x.ax;
      call({0x21, 0x4200, h, 0, at});
      o = call({0x21, 0x4000, h, 0});
      call({0x21, 0x3E00, h});
    });
    SCOPED_TRACE(at);
    EXPECT_FALSE(o.r.x.cflag);
    EXPECT_EQ(o.r.x.ax, 0);
    EXPECT_EQ(dir.read("KEEP.TXT"), left);
  }
}

TEST_F(DosFiles, ABackslashIsADirectorySeparator) {
  ::mkdir("SUB", 0755);
  dir.write("SUB/IN.TXT", "inside");
  std::string got;
  run_code(m, [&] {
    name("SUB\\IN.TXT");
    const Out o = call({0x21, 0x3D00});
    ASSERT_FALSE(o.r.x.cflag);
    got = data(call({0x21, 0x3F00, o.r.x.ax, 64}).r.x.ax);
  });
  EXPECT_EQ(got, "inside");
}

TEST_F(DosFiles, OnlyRegularFilesOpenAndAFifoDoesNotHang) {
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  ::mkdir("DIR", 0755);
  for (const char* n : {"PIPE", "DIR"}) {
    Out o{};
    run_code(m, [&] {
      name(n);
      o = call({0x21, 0x3D02});
    });
    EXPECT_TRUE(o.r.x.cflag) << n;
    EXPECT_EQ(o.r.x.ax, 5) << n;
  }
}

// A name DOS would not take fails whole, with DOS's error, and makes no
// file: not a shorter one cut from it, nor one with the bytes in its name.
TEST_F(DosFiles, NamesDosDoesNotTakeFailAndMakeNothing) {
  struct Case {
    std::string name;
    word error;
  };
  const Case cases[] = {{std::string(200, 'A') + ".TXT", 3},
                        {"X\x1b[31m.TXT", 5},
                        {"A\x07"
                         "B\\C.TXT",
                         3},
                        {"A<B.TXT", 5}};
  for (const Case& c : cases) {
    for (word ax : {word{0x3C00}, word{0x3D02}, word{0x4100}}) {
      Out o{};
      run_code(m, [&] {
        name(c.name.c_str());
        o = call({0x21, ax});
      });
      EXPECT_TRUE(o.r.x.cflag) << c.name << " AX=" << ax;
      EXPECT_EQ(o.r.x.ax, c.error) << c.name << " AX=" << ax;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(".")) << "no file was made";
}

TEST_F(DosFiles, WritingAFileOpenedForReadingFails) {
  dir.write("RO.TXT", "keep");
  Out o{};
  run_code(m, [&] {
    name("RO.TXT");
    const word h = call({0x21, 0x3D00}).r.x.ax;
    put("new");
    o = call({0x21, 0x4000, h, 3});
  });
  EXPECT_TRUE(o.r.x.cflag);
  EXPECT_EQ(o.r.x.ax, 5);
  EXPECT_EQ(dir.read("RO.TXT"), "keep");
}

TEST_F(DosFiles, AWriteBeyondTheFileSizeLimitReportsTheDiskFull) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit lim {
  }, was{};
  getrlimit(RLIMIT_FSIZE, &was);
  lim = was;
  lim.rlim_cur = 3;
  setrlimit(RLIMIT_FSIZE, &lim);
  Out first{}, second{};
  run_code(m, [&] {
    name("BIG.TXT");
    const word h = call({0x21, 0x3C00}).r.x.ax;
    put("hello");
    first = call({0x21, 0x4000, h, 5});
    second = call({0x21, 0x4000, h, 5});
    call({0x21, 0x3E00, h});
  });
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(first.r.x.cflag) << "a short count, as DOS reports a full disk";
  EXPECT_EQ(first.r.x.ax, 3);
  EXPECT_TRUE(second.r.x.cflag);
  EXPECT_EQ(second.r.x.ax, 39) << "disk full";
  EXPECT_EQ(dir.read("BIG.TXT"), "hel");
}

// A program has 20 handles, five of them the standard ones, until it asks
// for more (67h); then the DOS file table's own limit is reached.
TEST_F(DosFiles, FileHandlesRunOut) {
  dir.write("A.TXT", "a");
  Out last{}, more{}, table_full{};
  run_code(m, [&] {
    name("A.TXT");
    for (int i = 0; i < mach::Dos::kDefaultHandles - 5; ++i) EXPECT_EQ(call({0x21, 0x3D00}).r.x.ax, 5 + i);
    last = call({0x21, 0x3D00});
    more = call({0x21, 0x6700, 255});
    for (int i = mach::Dos::kDefaultHandles - 5; i < mach::DosFiles::kMaxOpen; ++i)
      EXPECT_EQ(call({0x21, 0x3D00}).r.x.ax, 5 + i);
    table_full = call({0x21, 0x3D00});
  });
  EXPECT_TRUE(last.r.x.cflag);
  EXPECT_EQ(last.r.x.ax, 4);
  EXPECT_FALSE(more.r.x.cflag);
  EXPECT_TRUE(table_full.r.x.cflag);
  EXPECT_EQ(table_full.r.x.ax, 4);
}

// After a failed call, AH=59h tells its error with DOS's class, action and locus.
TEST_F(DosFiles, ExtendedErrorTellsTheLastFailure) {
  Out e{};
  run_code(m, [&] {
    name("NOFILE.TXT");
    call({0x21, 0x3D00});
    e = call({0x21, 0x5900});
  });
  EXPECT_EQ(e.r.x.ax, 2);
  EXPECT_EQ(e.r.x.bx, 0x0803) << "file not found: class 8, action 3 (ask again)";
  EXPECT_EQ(e.r.x.cx >> 8, 2) << "locus: the drive";
}

// 6Ch: open only if there (CX=1), create if missing (2), replace (3), and
// the refusals: exists with "fail", missing with "fail".
TEST_F(DosFiles, ExtendedOpenOpensCreatesAndReplaces) {
  dir.write("OLD.TXT", "old text");
  struct Try {
    const char* file;
    word action;
    bool carry;
    word cx_or_error;
  };
  const Try tries[] = {{"OLD.TXT", 0x01, false, 1},
                       {"NEW.TXT", 0x10, false, 2},
                       {"OLD.TXT", 0x12, false, 3},
                       {"OLD.TXT", 0x10, true, 80},
                       {"NONE.TXT", 0x01, true, 2}};
  for (const Try& t : tries) {
    Out o{};
    run_code(m, [&] {
      name(t.file);
      union REGS in {};
      in.x.ax = 0x6C00;
      in.x.bx = 0x0002;
      in.x.dx = t.action;
      in.x.si = kDataOff;
      o.s.ds = kDataSeg;
      int86x(0x21, &in, &o.r, &o.s);
      if (!o.r.x.cflag) call({0x21, 0x3E00, o.r.x.ax});
    });
    SCOPED_TRACE(std::string(t.file) + " " + std::to_string(t.action));
    EXPECT_EQ(o.r.x.cflag != 0, t.carry);
    EXPECT_EQ(t.carry ? o.r.x.ax : o.r.x.cx, t.cx_or_error);
  }
  EXPECT_EQ(dir.read("OLD.TXT"), "") << "replaced";
  EXPECT_TRUE(dir.exists("NEW.TXT"));
  EXPECT_FALSE(dir.exists("NONE.TXT"));
}

// 45h gives a second handle on the same file (one position); 46h makes
// standard output that file, and closing one handle leaves the other open.
TEST_F(DosFiles, DuplicatedHandlesShareTheFileAndItsPosition) {
  Out dup{}, force{}, after_close{};
  run_code(m, [&] {
    name("LOG.TXT");
    const word h = call({0x21, 0x3C00}).r.x.ax;
    dup = call({0x21, 0x4500, h});
    put("ab");
    call({0x21, 0x4000, h, 2});
    put("cd");
    call({0x21, 0x4000, dup.r.x.ax, 2});
    force = call({0x21, 0x4600, h, 1});
    put("ef");
    call({0x21, 0x4000, 1, 2});
    call({0x21, 0x3E00, h});
    put("gh");
    after_close = call({0x21, 0x4000, dup.r.x.ax, 2});
    call({0x21, 0x3E00, dup.r.x.ax});
    call({0x21, 0x3E00, 1});
  });
  EXPECT_FALSE(dup.r.x.cflag);
  EXPECT_NE(dup.r.x.ax, 0);
  EXPECT_FALSE(force.r.x.cflag);
  EXPECT_EQ(after_close.r.x.ax, 2);
  EXPECT_EQ(dir.read("LOG.TXT"), "abcdefgh");
  EXPECT_EQ(m.console(), "") << "standard output went to the file";
  EXPECT_EQ(files.open_count(), 0);
}

// 57h sets a file's date and time and gives them back; 43h reads and sets
// the read-only attribute, which then refuses deleting.
TEST_F(DosFiles, FileDateTimeAndAttributes) {
  dir.write("F.TXT", "x");
  Out times{}, attr{}, ro{}, del{}, dir_attr{};
  ::mkdir("D", 0755);
  const word date = (20 << 9) | (6 << 5) | 15, time = (13 << 11) | (45 << 5) | 10;  // 15 June 2000 13:45:20
  run_code(m, [&] {
    name("F.TXT");
    const word h = call({0x21, 0x3D00}).r.x.ax;
    call({0x21, 0x5701, h, time, date});
    times = call({0x21, 0x5700, h});
    call({0x21, 0x3E00, h});
    attr = call({0x21, 0x4300});
    call({0x21, 0x4301, 0, 0x01});
    ro = call({0x21, 0x4300});
    del = call({0x21, 0x4100});
    call({0x21, 0x4301, 0, 0x00});
    name("D");
    dir_attr = call({0x21, 0x4300});
  });
  EXPECT_EQ(times.r.x.cx, time);
  EXPECT_EQ(times.r.x.dx, date);
  EXPECT_EQ(attr.r.x.cx, 0x20) << "archive";
  EXPECT_EQ(ro.r.x.cx, 0x21) << "read-only";
  EXPECT_TRUE(del.r.x.cflag);
  EXPECT_EQ(del.r.x.ax, 5);
  EXPECT_TRUE(dir.exists("F.TXT"));
  EXPECT_EQ(dir_attr.r.x.cx, 0x10);
}

// 29h takes a name from a command line into an FCB.
TEST_F(DosFiles, ParseANameIntoAnFcb) {
  struct Parse {
    const char* line;
    word al;
    const char* fcb;  // drive byte as a digit, then 11 bytes
    word si_after;
  };
  const Parse cases[] = {{" c:readme.txt rest", 0x2900, "3README  TXT", 13},
                         {"*.c", 0x2900, "0????????C  ", 3},
                         {"d:x", 0x29FF, "4X          ", 3}};
  for (const Parse& c : cases) {
    Out o{};
    std::string fcb;
    run_code(m, [&] {
      name(c.line);
      union REGS in {};
      in.x.ax = 0x2900;
      in.x.si = kDataOff;
      in.x.di = 0x0100;
      o.s.ds = kDataSeg;
      o.s.es = kDataSeg;
      int86x(0x21, &in, &o.r, &o.s);
      fcb.resize(12);
      farread(&fcb[0], kDataSeg, 0x0100, 12);
    });
    SCOPED_TRACE(c.line);
    fcb[0] = static_cast<char>('0' + fcb[0]);
    EXPECT_EQ(fcb, c.fcb);
    EXPECT_EQ(o.r.x.si, kDataOff + c.si_after);
    EXPECT_EQ(o.r.x.ax & 0xFF, (c.al & 0xFF) == 0xFF                               ? 0xFF
                               : std::string(c.fcb).find('?') != std::string::npos ? 1
                                                                                   : 0);
  }
}

// The PC has a real-time clock: the time of day in BCD from the machine's clock.
TEST(BiosTime, ThePcsRealTimeClockReadsTheMachinesTime) {
  mach::PcOptions options;
  options.time_limit = mach::kNever;
  mach::PcMachine pc(options);
  pc.clock.run_until((3600 + 2 * 60 + 3) * mach::kNsPerSec);
  Out t{}, d{};
  run_code(pc, [&] {
    t = call({0x1A, 0x0200});
    d = call({0x1A, 0x0400});
  });
  EXPECT_FALSE(t.r.x.cflag);
  EXPECT_EQ(t.r.x.cx, 0x0102);
  EXPECT_EQ(t.r.x.dx >> 8, 0x03);
  EXPECT_EQ(d.r.x.cx, 0x1980);
  EXPECT_EQ(d.r.x.dx, 0x0101);
}

// On the Tellurin the video teletype goes to the board's console and moves
// the cursor the BIOS keeps for it.
TEST(BiosVideo, TheTellurinsTeletypeIsItsConsole) {
  TellurinMachine m;
  Out cursor{};
  run_code(m, [&] {
    for (char c : std::string("ab\r\nc")) call({0x10, static_cast<word>(0x0E00 | static_cast<std::uint8_t>(c))});
    cursor = call({0x10, 0x0300});
  });
  EXPECT_EQ(m.console(), "ab\r\nc");
  EXPECT_EQ(cursor.r.x.dx, 0x0101);
}

// --- the PC's BIOS video: cursor and teletype on the display ---

TEST(BiosVideo, TeletypeWritesAtTheCursorAndMovesIt) {
  mach::PcMachine pc;
  Out pos{}, mode{};
  run_code(pc, [&] {
    call({0x10, 0x0200, 0, 0, 0x0503});  // row 5, column 3
    for (char c : std::string("ab\bc\r\nd")) call({0x10, static_cast<word>(0x0E00 | static_cast<std::uint8_t>(c))});
    pos = call({0x10, 0x0300});
    mode = call({0x10, 0x0F00});
  });
  EXPECT_EQ(pc.screen.row_text(6).substr(0, 6), "   ac ");
  EXPECT_EQ(pc.screen.row_text(7).substr(0, 2), "d ");
  EXPECT_EQ(pos.r.x.dx, 0x0601);
  EXPECT_EQ(pos.r.x.cx, 0x0607);
  EXPECT_EQ(pc.crtc.cursor_offset(), 6 * 80 + 1);
  EXPECT_EQ(mode.r.x.ax, 0x5003);
}

TEST(BiosVideo, TeletypeScrollsAtTheBottomAndRingsTheBell) {
  mach::PcMachine pc;
  run_code(pc, [&] {
    call({0x10, 0x0200, 0, 0, 0x1800});  // the last row
    pokeb(0xB800, 0, 'T');               // top-left, scrolled away
    for (char c : std::string("last\r\nnew\a")) call({0x10, static_cast<word>(0x0E00 | static_cast<std::uint8_t>(c))});
  });
  EXPECT_EQ(pc.screen.row_text(25).substr(0, 4), "new ");
  EXPECT_EQ(pc.screen.row_text(24).substr(0, 4), "last");
  EXPECT_NE(pc.screen.ch(1, 1), 'T');
  EXPECT_EQ(pc.bells(), 1);
  EXPECT_EQ(pc.crtc.cursor_offset(), 24 * 80 + 3);
}

TEST(BiosVideo, OtherFunctionsStopTheMachineNamingThem) {
  mach::PcMachine pc;
  expect_stop(
      pc,
      [&] {
        call({0x10, 0x0601});
      },
      "INT 10h AH=06h");  // scroll up
}

TEST(BiosVideo, DosConsoleOutputGoesToTheDisplay) {
  mach::PcMachine pc;
  run_code(pc, [&] {
    farwrite(kDataSeg, kDataOff, "DOS$", 4);
    call({0x21, 0x0900});
  });
  EXPECT_EQ(pc.screen.row_text(1).substr(0, 4), "DOS ");
}

TEST(BiosTime, TickCountFollowsTheTimerAndReportsMidnightOnce) {
  mach::PcMachine pc;
  pc.mem.write16(0x40, 0x6C, 0x00AF);
  pc.mem.write16(0x40, 0x6E, 0x0018);  // one tick before midnight
  Out first{}, second{};
  pc.clock.run_until(60 * mach::kNsPerMs);
  run_code(pc, [&] {
    delay(60);
    first = call({0x1A, 0x0000});
    second = call({0x1A, 0x0000});
  });
  EXPECT_EQ(first.r.h.al, 1);
  EXPECT_EQ(second.r.h.al, 0);
  EXPECT_EQ(first.r.x.cx, 0);
  EXPECT_LE(first.r.x.dx, 2);
}

}  // namespace
