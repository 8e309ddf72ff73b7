// The guest CPU core: small guest programs from tests/guest/*.asm run in a
// machine with a one-line interrupt controller, the tiny BIOS and DOS, and a
// test port at 0x80 (OUT raises the request, OUT 0x81 ends it, IN reads 0).
#include <capstone/capstone.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/cpu/cpu_core.h"
#include "machine/cpu/cpu_libs.h"
#include "machine/core/machine.h"
#include "machine/pc/pc_machine.h"
#include "machine/dos/dos.h"
#include "platform/dos.h"
#include "tests/support/guest_com.h"

namespace {

using mach::CpuCore;
using mach::CpuModel;
using mach::GuestRegs;
using mach::Machine;

constexpr std::uint16_t kRes = testsupport::kGuestResults;

using testsupport::guest_program;
using testsupport::run_com;

class Controller : public mach::InterruptController {
 public:
  bool intr() const override { return level_ && !in_service_; }
  std::uint8_t inta() override {
    in_service_ = true;
    ++acknowledged;
    return 0x0C;
  }
  void set(bool level) { level_ = level; }
  void eoi() { in_service_ = false; }
  int acknowledged = 0;

 private:
  bool level_ = false;
  bool in_service_ = false;
};

class TestPort : public mach::IoDevice {
 public:
  TestPort(Machine& m, Controller& ic) : m_(m), ic_(ic) {}
  std::string device_name() const override { return "test port"; }
  std::uint8_t in8(std::uint16_t) override {
    ++reads;
    return 0;
  }
  void out8(std::uint16_t port, std::uint8_t) override {
    if (port == 0x80) {
      raised_at = m_.clock.now();
      ic_.set(true);
    } else {
      marked_at = m_.clock.now();
      ic_.set(false);
      ic_.eoi();
    }
  }
  mach::ns_t raised_at = -1, marked_at = -1;
  long reads = 0;

 private:
  Machine& m_;
  Controller& ic_;
};

struct CpuMachine {
  Machine m;
  Controller ic;
  TestPort port{m, ic};
  mach::KeySource keys{[] { return false; }, [] { return std::uint16_t{0}; }, [] { return std::uint16_t{0}; }};
  mach::Bios bios{m, mach::BiosSettings{}, keys};
  mach::Dos dos{m, keys};
  CpuCore core;
  GuestRegs end;

  explicit CpuMachine(CpuModel model = CpuModel::i80386) : core(m, model, 10'000'000) {
    m.set_interrupt_controller(&ic);
    m.io.map(0x80, 0x81, &port);
    core.set_program_name("TEST.COM");
  }
  mach::RunResult run_code(const std::vector<std::uint8_t>& code) { return run_com(m, core, code, &end); }
  mach::RunResult run(const std::string& name) { return run_code(guest_program(name)); }
  std::uint16_t result(int index) const { return m.mem.read16(m.psp(), static_cast<std::uint16_t>(kRes + 2 * index)); }
};

// A guest program run to its end on the PC, with its BIOS, timer and 8259A.
struct PcGuest {
  mach::PcMachine m;
  CpuCore core{m, CpuModel::i80386, mach::kPcInstructionsPerSecond};
  GuestRegs end;

  explicit PcGuest(const std::string& name) { run_com(m, core, guest_program(name), &end); }
  std::uint16_t result(int index) const { return m.mem.read16(m.psp(), static_cast<std::uint16_t>(kRes + 2 * index)); }
  double seconds() const { return static_cast<double>(m.clock.now()) / mach::kNsPerSec; }
};

TEST(CpuDispatch, IntGoesThroughTheVectorTableAndBothReturnsKeepTheirFlags) {
  CpuMachine t;
  mach::RunResult res = t.run("dispatch");
  EXPECT_EQ(res.code, 7) << "INT 21h AH=4Ch ends the program with its code";
  EXPECT_EQ(t.result(0), 0x1234) << "the IRET handler's AX";
  EXPECT_FALSE(t.result(1) & mach::FLAG_CF) << "IRET restores the stacked carry";
  EXPECT_TRUE(t.result(1) & mach::FLAG_IF);
  EXPECT_FALSE(t.result(3) & mach::FLAG_IF) << "the handler runs with IF cleared";
  EXPECT_TRUE(t.result(2) & mach::FLAG_CF) << "RETF 2 keeps the handler's carry";
  EXPECT_TRUE(t.result(2) & mach::FLAG_IF) << "and its STI";
  EXPECT_EQ(t.result(4), 0x0061) << "the BIOS equipment word from the host handler";
}

TEST(CpuInterrupts, ARequestWaitsForIfAndOneInstructionAfterStiAndPopSs) {
  CpuMachine t;
  t.run("irq");
  EXPECT_EQ(t.result(4), 0) << "not taken while IF was clear";
  EXPECT_EQ(t.result(0), 2);
  EXPECT_EQ(t.result(1), 200) << "taken after the instruction that follows STI, not before or later";
  EXPECT_EQ(t.result(2), 700) << "and after the one that follows POP SS";
  EXPECT_EQ(t.ic.acknowledged, 2);
}

TEST(CpuInterrupts, HaltSleepsUntilTheNextInterrupt) {
  CpuMachine t;
  t.m.clock.schedule_at(5 * mach::kNsPerMs, [&] { t.ic.set(true); });
  t.run("halt");
  EXPECT_EQ(t.result(0), 1);
  EXPECT_EQ(t.result(1), 0x5A5A) << "the code after HLT runs once the handler returns";
  EXPECT_GE(t.m.clock.now(), 5 * mach::kNsPerMs);
  EXPECT_LT(t.m.clock.now(), 5 * mach::kNsPerMs + 100 * mach::kNsPerUs) << "woken at the event, not later";
  EXPECT_LT(t.core.instructions(), 100u) << "HLT idles instead of running instructions";
}

// On the PC: the timer interrupt reaches the BIOS tick handler, which calls
// on into the guest's INT 1Ch handler and ends the interrupt at the 8259A.
TEST(CpuInterrupts, ThePcTimerTickReachesAGuestInt1ChHandlerThroughTheBios) {
  PcGuest t("ticks");
  EXPECT_EQ(t.result(0), 18);
  EXPECT_EQ(t.m.mem.read16(0x0040, 0x006C), 18) << "the BIOS counted each tick";
  EXPECT_NEAR(t.seconds(), 18 / 18.2065, 0.01);
  EXPECT_LT(t.core.instructions(), 1000u) << "asleep between the ticks";
}

// A guest loop that only asks the BIOS for a key is a wait: after each tick
// (which it cannot see) it runs its own time for the machine's kWaitAfter,
// then the clock jumps to the next tick instead of running the loop for a
// second.
TEST(CpuIdle, AGuestAskingOnlyForAKeySkipsToTheNextTick) {
  PcGuest t("keywait");
  EXPECT_EQ(t.result(0), 18);
  EXPECT_NEAR(t.seconds(), 18 / 18.2065, 0.01);
  const double spun = 19 * static_cast<double>(mach::Machine::kWaitAfter) / mach::kNsPerSec * 10e6;
  EXPECT_LT(t.core.instructions(), spun) << "a second at the nominal rate is 10 million";
}

// A guest that works between two key checks is not waiting: it gets all its
// time, every round of work runs.
TEST(CpuIdle, AGuestWorkingBetweenKeyChecksLosesNoTime) {
  PcGuest t("keywork");
  const double seconds = t.seconds();
  EXPECT_NEAR(seconds, 18 / 18.2065, 0.01);
  const std::uint32_t rounds = t.result(1) | (static_cast<std::uint32_t>(t.result(2)) << 16);
  EXPECT_GT(t.core.instructions(), 0.9 * seconds * mach::kPcInstructionsPerSecond) << "the guest ran all the time";
  EXPECT_GT(rounds, 0.9 * seconds * mach::kPcInstructionsPerSecond / 110) << "about 110 instructions a round";
}

// With a core attached the BIOS tick is a ROM routine: the guest's INT 1Ch
// handler is entered by guest code in the BIOS's ROM, on the interrupted
// program's own stack, with the program's frame right below. Without the
// core the tick is the host handler again.
TEST(CpuInterrupts, ThePcTimerTickCallsInt1ChAsGuestCodeFromTheBiosRom) {
  mach::PcMachine m;
  const std::uint32_t host_tick = m.mem.vector(0x08);
  {
    CpuCore core(m, CpuModel::i80386, mach::kPcInstructionsPerSecond);
    const std::uint32_t rom_tick = m.mem.vector(0x08);
    EXPECT_NE(rom_tick, host_tick);
    EXPECT_TRUE(m.is_rom_step(rom_tick)) << "the tick starts with a host step in ROM";
    EXPECT_EQ(m.bios->original_vector(0x08), rom_tick);
    GuestRegs end;
    run_com(m, core, guest_program("tickframe"), &end);
    const auto res = [&](int i) { return m.mem.read16(m.psp(), static_cast<std::uint16_t>(kRes + 2 * i)); };
    EXPECT_EQ(res(0), 1);
    EXPECT_EQ(res(2), mach::kBiosSeg) << "INT 1Ch returns into the BIOS's ROM";
    EXPECT_EQ(m.mem.read8(mach::kBiosSeg, static_cast<std::uint16_t>(res(1) - 2)), 0xCD) << "right after INT 1Ch";
    EXPECT_EQ(m.mem.read8(mach::kBiosSeg, static_cast<std::uint16_t>(res(1) - 1)), 0x1C);
    EXPECT_EQ(res(4), m.psp()) << "the interrupted program's frame below it";
    EXPECT_EQ(res(6), res(5)) << "on the program's own stack";
    EXPECT_EQ(m.mem.read16(0x0040, 0x006C), 1) << "the ROM routine counted the tick";
  }
  EXPECT_EQ(m.mem.vector(0x08), host_tick) << "the host handler once the core is gone";
}

// A program that hooked the tick keeps its hook when a core comes or goes.
TEST(CpuInterrupts, AHookedTimerVectorIsLeftAsTheProgramSetIt) {
  mach::PcMachine m;
  const std::uint32_t hook = m.add_handler(
      0x1000, [](mach::Regs&) {}, "a program's tick");
  m.mem.set_vector(0x08, hook);
  {
    CpuCore core(m, CpuModel::i80386, mach::kPcInstructionsPerSecond);
    EXPECT_EQ(m.mem.vector(0x08), hook);
  }
  EXPECT_EQ(m.mem.vector(0x08), hook);
}

// Native code on a PC with a core: the tick taken at its seam calls runs the
// ROM routine on the core, which calls on into the native program's own INT
// 1Ch handler; both see every tick.
TEST(CpuInterrupts, NativeCodeTakesTheRomTickAndItsOwnInt1ChHandlerRuns) {
  mach::PcMachine m;
  CpuCore core(m, CpuModel::i80386, mach::kPcInstructionsPerSecond);
  static int ticks = 0;
  ticks = 0;
  m.run_program(
      [&](int, char**) {
        farptr old = getvect(0x1C);
        setvect(0x1C, isr_address([](INTREGS*) { ++ticks; }));
        while (ticks < 5) delay(1);
        setvect(0x1C, old);
        return 0;
      },
      {"C:\\NATIVE.EXE"});
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(m.mem.read16(0x0040, 0x006C), 5);
  EXPECT_NEAR(static_cast<double>(m.clock.now()) / mach::kNsPerSec, 5 / 18.2065, 0.01);
}

// Real time: a wall clock that jumps to each deadline it is asked to wait for.
class JumpingWallClock : public mach::RealtimeHost {
 public:
  mach::ns_t wall_now() override { return wall; }
  void wait_until(mach::ns_t deadline) override {
    waits.push_back(deadline);
    if (deadline != mach::kNever && deadline > wall) wall = deadline;
  }
  mach::ns_t wall = 0;
  std::vector<mach::ns_t> waits;
};

TEST(CpuInterrupts, InRealTimeHaltWaitsOnTheWallClockForTheNextEvent) {
  CpuMachine t;
  JumpingWallClock wall;
  t.m.set_realtime(&wall);
  t.m.clock.schedule_at(5 * mach::kNsPerMs, [&] { t.ic.set(true); });
  t.run("halt");
  EXPECT_EQ(t.result(0), 1);
  EXPECT_EQ(t.result(1), 0x5A5A);
  ASSERT_FALSE(wall.waits.empty());
  EXPECT_EQ(wall.waits.front(), 5 * mach::kNsPerMs) << "HLT waits in real time for the next event";
}

TEST(CpuFaults, DivideErrorAndInvalidOpcodeGoThroughTheirVectorsWithTheFaultingAddress) {
  std::vector<std::uint8_t> code = guest_program("faults");
  auto find = [&](std::vector<std::uint8_t> pat) {
    for (std::size_t i = 0; i + pat.size() <= code.size(); ++i)
      if (std::equal(pat.begin(), pat.end(), code.begin() + static_cast<long>(i)))
        return static_cast<std::uint16_t>(0x100 + i);
    return std::uint16_t{0};
  };
  for (CpuModel model : {CpuModel::i80186, CpuModel::i80386}) {
    SCOPED_TRACE(model == CpuModel::i80186 ? "80186" : "386");
    CpuMachine t(model);
    t.run("faults");
    EXPECT_EQ(t.result(0), find({0xF6, 0xF3})) << "IP of the division";
    EXPECT_EQ(t.result(1), find({0xFF, 0xFF})) << "IP of the invalid opcode";
    EXPECT_EQ(t.result(2), 0xD1D1) << "the code after the division runs once the handler steps past";
    EXPECT_EQ(t.result(3), 0x0606);
    EXPECT_EQ(t.result(4), find({0xCD, 0x06}) + 2) << "INT 6 stacks the address after it";
    EXPECT_EQ(t.result(5), 0x6666) << "the code after INT 6 runs once its handler returns";
    EXPECT_EQ(t.result(6), 1) << "INT 6 taken once";
    EXPECT_EQ(t.result(7), 0x0080) << "IDIV byte to -128: AL 80h, AH 0, no divide error";
    EXPECT_EQ(t.result(8), 0x8000) << "IDIV word to -32768";
    EXPECT_EQ(t.result(9), 1) << "one divide error: the DIV by 0";
  }
}

TEST(CpuFlags, LockNegSetsTheFlagsOfTheNegatedValue) {
  for (CpuModel model : {CpuModel::i80186, CpuModel::i80386}) {
    CpuMachine t(model);
    t.run("lockneg");
    EXPECT_EQ(t.result(0), 0x0091) << "LOCK NEG byte 7Ah: SF, AF, CF";
    EXPECT_EQ(t.result(1), 0x0091) << "NEG byte 7Ah";
    EXPECT_EQ(t.result(2), 0x0015) << "LOCK NEG word 890Ah: PF, AF, CF";
    EXPECT_EQ(t.result(3), 0x0015) << "NEG word 890Ah";
    EXPECT_EQ(t.result(4) & 0xFF, 0x86) << "the byte LOCK NEG left";
    EXPECT_EQ(t.result(5), 0x76F6) << "the word LOCK NEG left";
  }
}

// One instruction stepped (as the conformance test steps them): a far CALL
// to 0000:0000 leaves its return address on the stack as it pushed it.
TEST(CpuStep, AFarCallToAddressZeroLeavesItsReturnAddressStacked) {
  for (CpuModel model : {CpuModel::i80186, CpuModel::i80386}) {
    Machine m;
    CpuCore core(m, model, mach::kPcInstructionsPerSecond);
    const std::uint8_t call[] = {0x9A, 0x00, 0x00, 0x00, 0x00};  // call 0000:0000
    for (std::uint16_t i = 0; i < sizeof call; ++i) m.mem.write8(0x1000, i, call[i]);
    m.mem.write8(0, 0xF4);  // HLT there
    GuestRegs start;
    start.cs = 0x1000;
    start.ip = 0;
    start.ss = 0x2000;
    start.sp = 0x0100;
    GuestRegs end = core.step(start);
    EXPECT_EQ(end.cs, 0);
    EXPECT_EQ(end.ip, 0);
    EXPECT_EQ(end.sp, 0x00FC);
    EXPECT_EQ(m.mem.read16(0x2000, 0x00FC), 0x0005) << "the return IP";
    EXPECT_EQ(m.mem.read16(0x2000, 0x00FE), 0x1000) << "the return CS";
  }
}

// Guest code the machine cannot go on with: one MachineError that says what and where.
struct GuestFailure {
  const char* name;
  std::vector<std::uint8_t> code;  // at PSP:0100
  std::vector<std::string> said;   // parts of the message
  bool bare = false;               // the divide vector empty and the DOS strict
};

class CpuFailure : public ::testing::TestWithParam<GuestFailure> {};

TEST_P(CpuFailure, StopsTheRunWithAMessageSayingWhatAndWhere) {
  CpuMachine t;
  if (GetParam().bare) {
    t.m.mem.set_vector(0x00, 0);
    t.dos.set_strict(true);
  }
  try {
    t.run_code(GetParam().code);
    FAIL() << "ran on";
  } catch (const mach::MachineError& e) {
    std::string msg = e.what();
    for (const std::string& part : GetParam().said) EXPECT_NE(msg.find(part), std::string::npos) << msg;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CpuFailure,
    ::testing::Values(
        // mov al,1; mov bl,0; div bl
        GuestFailure{"empty_divide_vector",
                     {0xB0, 0x01, 0xB3, 0x00, 0xF6, 0xF3, 0xFA, 0xF4},
                     {"TEST.COM", "a divide error", ":0104", "F6 F3", "vector 0x00, which is empty"},
                     true},
        // nop; int 70h: the message names the INT itself
        GuestFailure{"empty_int_vector", {0x90, 0xCD, 0x70}, {"TEST.COM", "INT instruction", ":0101", "vector 0x70"}},
        // xor ax,ax; mov ds,ax; pushf; call far [03D0h] (vector F4h, as a C library's int86 calls it)
        GuestFailure{"empty_vector_by_far_call",
                     {0x31, 0xC0, 0x8E, 0xD8, 0x9C, 0xFF, 0x1E, 0xD0, 0x03},
                     {"TEST.COM", "a far CALL at ", ":0105", "FF 1E D0 03", "vector 0xF4, which is empty"}},
        // xor ax,ax; mov ds,ax; pushf; push cs; push 0; jmp far [03D0h]
        GuestFailure{"empty_vector_by_far_jmp",
                     {0x31, 0xC0, 0x8E, 0xD8, 0x9C, 0x0E, 0x6A, 0x00, 0xFF, 0x2E, 0xD0, 0x03},
                     {"TEST.COM", "a far JMP at ", ":0108", "FF 2E D0 03", "vector 0xF4, which is empty"}},
        // xor ax,ax; push ax; push ax; retf
        GuestFailure{"empty_vector_by_far_ret",
                     {0x31, 0xC0, 0x50, 0x50, 0xCB},
                     {"TEST.COM", "a far RET at ", "(bytes CB)", "went to 0000:0000, where an empty vector leads"}},
        // mov dx,99h; in al,dx
        GuestFailure{"unmodelled_port", {0xBA, 0x99, 0x00, 0xEC}, {"TEST.COM at ", ":0103: ", "0x0099"}},
        // mov ah,0FFh; int 21h
        GuestFailure{"unmodelled_dos_function_when_strict", {0xB4, 0xFF, 0xCD, 0x21}, {"INT 21h AH=FFh"}, true},
        // sti; hlt with nothing left that could ever wake it
        GuestFailure{"halt_forever", {0xFB, 0xF4}, {"nothing is left on this machine"}}),
    [](const ::testing::TestParamInfo<GuestFailure>& i) { return std::string(i.param.name); });

// A CPU-detection routine of the usual kind finds the chip the core is.
TEST(CpuModels, ACpuDetectionProbeFindsTheChip) {
  struct Row {
    CpuModel model;
    std::uint16_t found, push_sp, flags_after_popf_0;
  };
  for (const Row& row : {Row{CpuModel::i80186, 186, 0, 0xF002}, Row{CpuModel::i80386, 386, 2, 0x0002}}) {
    CpuMachine t(row.model);
    t.run("cpuprobe");
    EXPECT_EQ(t.result(0), row.found);
    EXPECT_EQ(t.result(1), row.push_sp) << "PUSH SP: the 80186 pushes SP after the push, the 386 before";
    EXPECT_EQ(t.result(2), row.flags_after_popf_0) << "FLAGS after POPF of 0";
  }
}

// What each model raises INT 6 or INT 7 for, and what it runs (0).
TEST(CpuModels, EachModelRaisesInt6OrInt7ForWhatItLacks) {
  const char* const what[] = {"0F 1A",  "MOV AX,FS", "MOV GS,AX", "ESC",     "ES: ESC", "CPUID", "RDTSC",
                              "CMOVZ",  "BSWAP",     "XADD",      "CMPXCHG", "WBINVD",  "MOVZX", "SHL AX,3",
                              "PUSH 5", "SALC",      "8F /1",     "C6 /1",   "C7 /1"};
  const std::uint16_t i186[] = {6, 6, 6, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 0, 0, 6, 6, 6, 6};
  const std::uint16_t i386[] = {6, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 6, 0, 0, 0, 0, 6, 6, 6};
  for (CpuModel model : {CpuModel::i80186, CpuModel::i80386}) {
    CpuMachine t(model);
    t.run("chipops");
    for (int i = 0; i < 19; ++i)
      EXPECT_EQ(t.result(i), model == CpuModel::i80186 ? i186[i] : i386[i])
          << what[i] << (model == CpuModel::i80186 ? " on the 80186" : " on the 386");
  }
}

// RCL and RCR by a count: OF as the chips' last one-bit step leaves it
// (the emulator library takes it from the first and last values, and keeps
// it over a whole turn).
TEST(CpuModels, RotatesThroughCarryLeaveOverflowAsTheChips) {
  struct Case {
    const char* what;
    std::uint16_t flags, value;  // OF and CF; the value rotated
  };
  const Case cases[] = {{"RCL AL,9 of 80h (a whole turn)", 0x0800, 0x0080},
                        {"RCR AX,CL of 1234h by 5, CF set", 0x0801, 0x4891},
                        {"RCL WORD [mem],2 of 4000h", 0x0801, 0x0000},
                        {"RCR DX,2 of 8001h", 0x0800, 0xA000}};
  for (CpuModel model : {CpuModel::i80186, CpuModel::i80386}) {
    CpuMachine t(model);
    t.run("rotates");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t.result(2 * i), cases[i].flags)
          << cases[i].what << (model == CpuModel::i80186 ? " on the 80186" : " on the 386") << ": OF and CF";
      EXPECT_EQ(t.result(2 * i + 1), cases[i].value)
          << cases[i].what << (model == CpuModel::i80186 ? " on the 80186" : " on the 386");
    }
  }
}

TEST(Cpu186, TheStrictCoreRefusesA386InstructionNamingProgramPlaceAndBytes) {
  CpuMachine t(CpuModel::i80186);
  try {
    t.run("needs386");
    FAIL() << "the 80186 ran a 386 instruction";
  } catch (const mach::MachineError& e) {
    std::string msg = e.what();
    char where[16];
    std::snprintf(where, sizeof where, "%04X:0107", t.m.psp());
    EXPECT_NE(msg.find("TEST.COM"), std::string::npos) << msg;
    EXPECT_NE(msg.find(where), std::string::npos) << msg;
    EXPECT_NE(msg.find("66 B8 78 56 34 12"), std::string::npos) << msg;
    EXPECT_NE(msg.find("80186"), std::string::npos) << msg;
    EXPECT_NE(msg.find("--cpu=386"), std::string::npos) << msg;
  }
  EXPECT_EQ(t.result(0), 0x1111) << "the instructions before it ran";
  EXPECT_EQ(t.result(1), 0) << "the refused one did not";
}

TEST(Cpu186, The386CoreRunsTheSameCode) {
  CpuMachine t(CpuModel::i80386);
  t.run("needs386");
  EXPECT_EQ(t.result(0), 0x1111);
  EXPECT_EQ(t.result(1), 0x5678);
  EXPECT_EQ(t.result(2), 0x1234);
}

TEST(Cpu186, WithAHandlerOnVector6TheRefusedInstructionRaisesInt6) {
  CpuMachine t(CpuModel::i80186);
  // Vector 6: a guest handler at 0000:0600 that stores the stacked IP at 0000:0700 and halts.
  const std::uint8_t handler[] = {0x89, 0xE5,              // mov bp,sp
                                  0x8B, 0x46, 0x00,        // mov ax,[bp]
                                  0x31, 0xDB, 0x8E, 0xDB,  // xor bx,bx; mov ds,bx
                                  0xA3, 0x00, 0x07,        // mov [0x700],ax
                                  0xFA, 0xF4};             // cli; hlt
  for (std::size_t i = 0; i < sizeof handler; ++i) t.m.mem.write8(0, static_cast<std::uint16_t>(0x600 + i), handler[i]);
  t.m.mem.set_vector(6, 0x00000600);
  t.run("needs386");
  EXPECT_EQ(t.m.mem.read16(0, 0x700), 0x0107) << "INT 6 with the refused instruction's address stacked";
}

// Vector 0x62 holds a host service that adds 1 to AX, calls on into vector
// 0x63 and doubles AX: as a host handler calling software_interrupt, or as a
// ROM routine of host steps around guest code that makes the INT 63h.
enum class ChainKind { HostHandler, RomRoutine };

std::uint32_t install_chain(Machine& m, ChainKind kind) {
  auto before = [](mach::Regs& r) { r.ax = static_cast<std::uint16_t>(r.ax + 1); };
  auto after = [](mach::Regs& r) { r.ax = static_cast<std::uint16_t>(r.ax * 2); };
  std::uint32_t far;
  if (kind == ChainKind::HostHandler) {
    far = m.add_handler(
        0xF000,
        [&m, before, after](mach::Regs& r) {
          before(r);
          m.software_interrupt(0x63, r);
          after(r);
        },
        "test chain");
  } else {
    far = m.add_rom_routine(0xF000, {{before, {0xCD, 0x63}}, {after, {0xCF}}}, "test chain routine");
  }
  m.mem.set_vector(0x62, far);
  return far;
}

class CpuChain : public ::testing::TestWithParam<ChainKind> {};

TEST_P(CpuChain, GuestCodeCallsAHostServiceThatCallsOnIntoGuestCodeThatCallsDos) {
  CpuMachine t;
  install_chain(t.m, GetParam());
  t.run("chain");
  EXPECT_EQ(t.result(0), (5 + 1 + 10) * 2) << "host, then guest, then host again";
  EXPECT_EQ(t.result(1), 0x1E03) << "the guest handler reached DOS";
}

TEST_P(CpuChain, NativeCodeCallsAHostServiceThatCallsOnIntoAGuestService) {
  CpuMachine t;
  install_chain(t.m, GetParam());
  std::vector<std::uint8_t> service = guest_program("service");
  for (std::size_t i = 0; i < service.size(); ++i) t.m.mem.write8(0x3000, static_cast<std::uint16_t>(i), service[i]);
  t.m.mem.set_vector(0x63, 0x30000000);
  union REGS out {};
  t.m.run_program(
      [&](int, char**) {
        union REGS in {};
        in.x.ax = 20;
        int86(0x62, &in, &out);
        return 0;
      },
      {"C:\\NATIVE.EXE"});
  EXPECT_EQ(out.x.ax, (20 + 1) * 2 * 2);
  EXPECT_EQ(out.x.dx, 0x1E03);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CpuChain, ::testing::Values(ChainKind::HostHandler, ChainKind::RomRoutine),
                         [](const ::testing::TestParamInfo<ChainKind>& i) {
                           return i.param == ChainKind::HostHandler ? std::string("host_handler")
                                                                    : std::string("rom_routine");
                         });

TEST(CpuHost, ARomRoutineNeedsTheGuestCpu) {
  Machine m;
  m.mem.set_vector(0x62, m.add_rom_routine(0xF000, {{[](mach::Regs&) {}, {0xCF}}}, "BIOS test routine"));
  try {
    m.run_program(
        [](int, char**) {
          union REGS r {};
          int86(0x62, &r, &r);
          return 0;
        },
        {"C:\\NATIVE.EXE"});
    FAIL();
  } catch (const mach::MachineError& e) {
    EXPECT_NE(std::string(e.what()).find("BIOS test routine at F000:0100 is ROM code for the guest CPU"),
              std::string::npos)
        << e.what();
  }
}

TEST(CpuHost, ANativeProgramCallsAGuestServiceThroughItsVector) {
  CpuMachine t;
  std::vector<std::uint8_t> service = guest_program("service");
  for (std::size_t i = 0; i < service.size(); ++i) t.m.mem.write8(0x3000, static_cast<std::uint16_t>(i), service[i]);
  t.m.mem.set_vector(0xF4, 0x30000000);
  union REGS out {};
  word flags_after = 0;
  t.m.run_program(
      [&](int, char**) {
        union REGS in {};
        in.x.ax = 21;
        disable();
        int86(0xF4, &in, &out);
        flags_after = getflags();
        enable();
        return 0;
      },
      {"C:\\NATIVE.EXE"});
  EXPECT_EQ(out.x.ax, 42);
  EXPECT_EQ(out.x.dx, 0x1E03);
  EXPECT_TRUE(out.x.cflag) << "RETF 2 gives the service's carry back";
  EXPECT_FALSE(flags_after & FLAG_INTERRUPT);
  EXPECT_EQ(t.m.mem.read16(mach::kNativeCallStackSeg, mach::kNativeCallStackTop - 4), 0xF000)
      << "the service ran on the core's own stack, entered with a frame that returns to host code";
}

TEST(CpuCode, ASecondProgramLoadedWhereTheFirstRanRunsItsOwnCode) {
  CpuMachine t;
  t.run("needs386");
  ASSERT_EQ(t.result(0), 0x1111);
  t.m.mem.write16(t.m.psp(), kRes, 0);
  mach::RunResult res = t.run("dispatch");
  EXPECT_EQ(res.code, 7);
  EXPECT_EQ(t.result(0), 0x1234);
}

TEST(CpuCode, CodeWrittenOverAfterItRanRunsAsWritten) {
  CpuMachine t;
  t.run("selfmod");
  EXPECT_EQ(t.result(0), 0x1111);
  EXPECT_EQ(t.result(1), 0x2222) << "on the page of the program's code";
  EXPECT_EQ(t.result(2), 0x1111);
  EXPECT_EQ(t.result(3), 0x3333) << "on a page that held only data before";
}

TEST(CpuTime, InstructionsCostTheNominalTimeAndPortsSeeTheirInstructionsTime) {
  CpuMachine t;
  t.m.mem.write16(0x0800, kRes, 1000);  // rounds of the tight loop (PSP of the first program)
  t.m.mem.write16(0x0800, kRes + 2, 10);
  t.run("loops");
  // mov cx,[..]; 1000 x (dec, jnz); then OUT: 2001 instructions before it at 100 ns.
  EXPECT_EQ(t.port.marked_at, 2001 * 100);
  EXPECT_EQ(t.port.reads, 10);
  EXPECT_EQ(t.core.instructions(), 1u + 2000 + 1 + 1 + 30 + 2);
}

TEST(CpuTime, ARunawayGuestIsStoppedAtTheTimeLimitWithAMessage) {
  CpuMachine t;
  t.m.set_time_limit(10 * mach::kNsPerMs);
  try {
    t.run("runaway");
    FAIL();
  } catch (const mach::MachineError& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("TEST.COM ran past the virtual time limit of 0.010 s"), std::string::npos) << msg;
    EXPECT_NE(msg.find(":0100"), std::string::npos) << msg;
  }
}

}  // namespace

namespace {

// The CPU emulator's functions replaced in the programs: with the library
// version they were written for, they are in force once a guest has run
// (the programs link them in the library's place and the library calls
// them); nothing says so
// but this, since only the speed of a guest shows their loss.
TEST(CpuInterposition, ActiveWhereTheLibraryVersionIsTheKnownOne) {
  PcGuest t("ticks");
  EXPECT_EQ(t.result(0), 18);
  if (!mach::cpu_interposition_expected()) {
    EXPECT_FALSE(mach::cpu_interposition_active()) << "another library version: every call goes to it";
    GTEST_SKIP() << "the CPU emulator library is not the version the replacements were written for";
  }
  EXPECT_TRUE(mach::cpu_interposition_active());
}

// Only the emulator's and the disassembler's x86 parts are in the CPU
// library: another architecture is refused, as one the libraries lack.
TEST(CpuLibrary, OtherArchitecturesAreRefused) {
  uc_engine* uc = nullptr;
  EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_ARCH);
  EXPECT_EQ(uc, nullptr);
  csh cs = 0;
  EXPECT_EQ(cs_open(CS_ARCH_ARM, CS_MODE_ARM, &cs), CS_ERR_ARCH);
  ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
  EXPECT_EQ(uc_close(uc), UC_ERR_OK);
  ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_16, &cs), CS_ERR_OK);
  EXPECT_EQ(cs_close(&cs), CS_ERR_OK);
}

}  // namespace
