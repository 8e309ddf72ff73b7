// WEXLINK's 8250 driver against the emulated 8250 of COM1: what each
// operation does to the registers, which registers it touches in which
// order, and what it does with the interrupt flag; the divisors and line
// formats the chip ends up with; saving and restoring the port; the paced
// sending of a command line on the virtual clock; the status tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "terminal/settings.h"
#include "terminal/uart8250.h"
#include "tests/support/program_run.h"

namespace {

using mach::IoAccess;

constexpr word kBase = 0x3F8;
constexpr std::uint8_t kProbeVector = 0x0E;  // IRQ 6, open in the BIOS mask
constexpr int kProbeLine = 6;

struct UartRegs {
  std::uint8_t ier, lcr, mcr, dll, dlm;
  bool operator==(const UartRegs& o) const {
    return ier == o.ier && lcr == o.lcr && mcr == o.mcr && dll == o.dll && dlm == o.dlm;
  }
};

std::string to_string(const UartRegs& r) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "IER %02X LCR %02X MCR %02X DLL %02X DLM %02X", r.ier, r.lcr, r.mcr, r.dll, r.dlm);
  return buf;
}

// Two starting states: everything clear, and every bit the driver can
// change set (DLAB aside), with a divisor the driver never writes.
constexpr UartRegs kAllClear{0x00, 0x00, 0x00, 0x0C, 0x00};
constexpr UartRegs kAllSet{0x0F, 0x7F, 0x1F, 0x55, 0xAA};

// One register access as kind and offset from the base.
struct Access {
  IoAccess::Kind kind;
  word offset;
};
constexpr Access rd(word off) { return {IoAccess::In8, off}; }
constexpr Access wr(word off) { return {IoAccess::Out8, off}; }

std::string describe(const std::vector<IoAccess>& log) {
  std::string s;
  for (const auto& a : log) s += mach::to_string(a) + " ";
  return s;
}

// A PC with the driver's port on COM1, a probe interrupt that records how
// many port accesses the program had made when the processor took it, and
// the port access log.
class Pc {
 public:
  mach::PcMachine m;
  wexlink::ioport port{kBase, 0x0C};
  std::optional<std::size_t> probe_taken_at;

  Pc() {
    probe_ = m.add_handler(
        0xE000,
        [this](mach::Regs&) {
          probe_taken_at = m.io.log().size();
          m.pic.set_input(kProbeLine, false);
          m.pic.out8(mach::Pic8259::kCommandPort, mach::Pic8259::OCW2_NONSPECIFIC_EOI);
        },
        "probe");
  }

  // Runs body as the program's code.
  void run(const std::function<void()>& body) { testsupport::run_code(m, body); }

  // Program side: loads the five registers.
  void load(const UartRegs& r) {
    outportb(kBase + UART_LCR, LCR_DLAB);
    outportb(kBase + UART_DLL, r.dll);
    outportb(kBase + UART_DLM, r.dlm);
    outportb(kBase + UART_LCR, static_cast<byte>(r.lcr & ~LCR_DLAB));
    outportb(kBase + UART_IER, r.ier);
    outportb(kBase + UART_MCR, r.mcr);
  }

  UartRegs regs() const { return {m.com1.ier(), m.com1.lcr(), m.com1.mcr(), m.com1.dll(), m.com1.dlm()}; }

  // Program side: hooks the probe and makes its interrupt request come up
  // at the very next seam call, then starts the access log afresh. The
  // request is taken at the first seam call that has interrupts enabled.
  void arm_probe() {
    setvect(kProbeVector, probe_);
    probe_taken_at.reset();
    m.clock.schedule_in(1, [this] { m.pic.set_input(kProbeLine, true); });
    m.io.clear_log();
    m.io.set_logging(true);
  }

  std::vector<IoAccess> stop_log() {
    m.io.set_logging(false);
    return m.io.log();
  }

 private:
  std::uint32_t probe_;
};

bool interrupts_on() { return (getflags() & FLAG_INTERRUPT) != 0; }

// --- every operation: register effect, accesses, interrupt flag ---

// reg = (reg & keep) | set
struct Effect {
  std::uint8_t keep = 0xFF, set = 0;
  std::uint8_t apply(std::uint8_t v) const { return static_cast<std::uint8_t>((v & keep) | set); }
};

struct OpCase {
  const char* name;
  std::function<void(wexlink::ioport*)> op;
  // A setter disables interrupts before its first access and enables them
  // after its last, whatever the flag was; the others leave it alone.
  bool setter;
  std::vector<Access> accesses;
  Effect ier{}, lcr{}, mcr{};
  std::optional<std::pair<std::uint8_t, std::uint8_t>> divisor{};  // DLL, DLM written
};

std::ostream& operator<<(std::ostream& os, const OpCase& c) { return os << c.name; }

const wexlink::uartconfig kSaved{0x05, 0x1A, 0x0B, 0x30, 0x01};

std::vector<OpCase> op_cases() {
  using namespace wexlink;
  const std::vector<Access> lcr_rmw{rd(UART_LCR), wr(UART_LCR)};
  const std::vector<Access> mcr_rmw{rd(UART_MCR), wr(UART_MCR)};
  const std::vector<Access> baud{rd(UART_LCR), wr(UART_LCR), wr(UART_DLL), wr(UART_DLM), rd(UART_LCR), wr(UART_LCR)};
  auto ier_is = [](std::uint8_t v) { return Effect{0x00, v}; };
  return {
      {"setbaud_110", [](ioport* p) { _8250_setbaud(p, 115200 / 110); }, true, baud, {}, {}, {}, {{0x17, 0x04}}},
      {"setbaud_9600", [](ioport* p) { _8250_setbaud(p, 12); }, true, baud, {}, {}, {}, {{12, 0}}},
      {"setbaud_115200", [](ioport* p) { _8250_setbaud(p, 1); }, true, baud, {}, {}, {}, {{1, 0}}},
      {"setbaud_0xFFFF", [](ioport* p) { _8250_setbaud(p, 0xFFFF); }, true, baud, {}, {}, {}, {{0xFF, 0xFF}}},
      {"setdatabits_5", [](ioport* p) { _8250_setdatabits(p, 5); }, true, lcr_rmw, {}, {0xFC, 0x00}},
      {"setdatabits_6", [](ioport* p) { _8250_setdatabits(p, 6); }, true, lcr_rmw, {}, {0xFC, 0x01}},
      {"setdatabits_7", [](ioport* p) { _8250_setdatabits(p, 7); }, true, lcr_rmw, {}, {0xFC, 0x02}},
      {"setdatabits_8", [](ioport* p) { _8250_setdatabits(p, 8); }, true, lcr_rmw, {}, {0xFC, 0x03}},
      {"setparity_0_none", [](ioport* p) { _8250_setparity(p, 0); }, true, lcr_rmw, {}, {0xC7, 0x00}},
      {"setparity_1_odd", [](ioport* p) { _8250_setparity(p, 1); }, true, lcr_rmw, {}, {0xC7, 0x08}},
      {"setparity_2_even", [](ioport* p) { _8250_setparity(p, 2); }, true, lcr_rmw, {}, {0xC7, 0x18}},
      {"setparity_3_mark", [](ioport* p) { _8250_setparity(p, 3); }, true, lcr_rmw, {}, {0xC7, 0x28}},
      {"setparity_4_space", [](ioport* p) { _8250_setparity(p, 4); }, true, lcr_rmw, {}, {0xC7, 0x38}},
      {"setparity_5_changes_nothing", [](ioport* p) { _8250_setparity(p, 5); }, true, {}},
      {"setstopbits_1", [](ioport* p) { _8250_setstopbits(p, 1); }, true, lcr_rmw, {}, {0xFB, 0x00}},
      {"setstopbits_2", [](ioport* p) { _8250_setstopbits(p, 2); }, true, lcr_rmw, {}, {0xFB, 0x04}},
      {"setinterrupts_received_data_only",
       [](ioport* p) { _8250_setinterrupts(p, 0, 0, 0, 1); },
       true,
       {wr(UART_IER)},
       ier_is(0x01)},
      {"setinterrupts_all",
       [](ioport* p) { _8250_setinterrupts(p, 1, 2, 0x80, 1); },
       true,
       {wr(UART_IER)},
       ier_is(0x0F)},
      {"setinterrupts_modem_and_thr",
       [](ioport* p) { _8250_setinterrupts(p, 1, 0, 1, 0); },
       true,
       {wr(UART_IER)},
       ier_is(0x0A)},
      {"setinterrupts_line_status",
       [](ioport* p) { _8250_setinterrupts(p, 0, 1, 0, 0); },
       true,
       {wr(UART_IER)},
       ier_is(0x04)},
      {"setinterrupts_none", [](ioport* p) { _8250_setinterrupts(p, 0, 0, 0, 0); }, true, {wr(UART_IER)}, ier_is(0x00)},
      {"enable_out2_on", [](ioport* p) { _8250_enable(p); }, true, mcr_rmw, {}, {}, {0xFF, 0x08}},
      {"disable_out2_off", [](ioport* p) { _8250_disable(p); }, true, mcr_rmw, {}, {}, {0xF7, 0x00}},
      {"RTSon", [](ioport* p) { _8250_RTSon(p); }, true, mcr_rmw, {}, {}, {0xFF, 0x02}},
      {"RTSoff", [](ioport* p) { _8250_RTSoff(p); }, true, mcr_rmw, {}, {}, {0xFD, 0x00}},
      {"DTRon", [](ioport* p) { _8250_DTRon(p); }, true, mcr_rmw, {}, {}, {0xFF, 0x01}},
      {"DTRoff", [](ioport* p) { _8250_DTRoff(p); }, true, mcr_rmw, {}, {}, {0xFE, 0x00}},
      {"loopenable", [](ioport* p) { _8250_loopenable(p); }, true, mcr_rmw, {}, {}, {0xFF, 0x10}},
      {"loopdisable", [](ioport* p) { _8250_loopdisable(p); }, true, mcr_rmw, {}, {}, {0xEF, 0x00}},
      {"setbreak", [](ioport* p) { _8250_setbreak(p); }, true, lcr_rmw, {}, {0xFF, 0x40}},
      {"clearbreak", [](ioport* p) { _8250_clearbreak(p); }, true, lcr_rmw, {}, {0xBF, 0x00}},
      {"getlinestatus", [](ioport* p) { _8250_getlinestatus(p); }, false, {rd(UART_LSR)}},
      {"getmodemstatus", [](ioport* p) { _8250_getmodemstatus(p); }, false, {rd(UART_MSR)}},
      {"rcvrready", [](ioport* p) { _8250_rcvrready(p); }, false, {rd(UART_LSR)}},
      {"xmtrready", [](ioport* p) { _8250_xmtrready(p); }, false, {rd(UART_LSR)}},
      {"xmtrdone", [](ioport* p) { _8250_xmtrdone(p); }, false, {rd(UART_LSR)}},
      {"putc", [](ioport* p) { _8250_putc(p, 'A'); }, false, {wr(UART_THR)}},
      {"getc", [](ioport* p) { _8250_getc(p); }, false, {rd(UART_RBR)}},
      {"getconfig",
       [](ioport* p) { _8250_getconfig(p); },
       false,
       {rd(UART_IER), rd(UART_LCR), rd(UART_MCR), wr(UART_LCR), rd(UART_DLL), rd(UART_DLM), wr(UART_LCR)}},
      {"setconfig",
       [](ioport* p) {
         _8250_config = kSaved;
         _8250_setconfig(p);
       },
       false,
       {wr(UART_LCR), wr(UART_DLL), wr(UART_DLM), wr(UART_LCR), wr(UART_MCR), wr(UART_LCR), wr(UART_IER)},
       ier_is(kSaved.ier),
       {0x00, kSaved.lcr},
       {0x00, kSaved.mcr},
       {{kSaved.dll, kSaved.dlm}}},
  };
}

class DriverOperation : public ::testing::TestWithParam<OpCase> {};

TEST_P(DriverOperation, ChangesOnlyItsBitsThroughItsAccessesWithItsFlagDiscipline) {
  const OpCase& c = GetParam();
  for (const UartRegs& start : {kAllClear, kAllSet}) {
    for (bool enabled_before : {true, false}) {
      SCOPED_TRACE(to_string(start) + (enabled_before ? ", interrupts enabled" : ", interrupts disabled"));
      Pc pc;
      bool enabled_after = false;
      std::optional<std::size_t> taken_at;
      std::vector<IoAccess> log;
      pc.run([&] {
        pc.load(start);
        if (enabled_before)
          enable();
        else
          disable();
        pc.arm_probe();
        c.op(&pc.port);
        enabled_after = interrupts_on();
        taken_at = pc.probe_taken_at;
        log = pc.stop_log();
        enable();
      });

      UartRegs want = start;
      want.ier = c.ier.apply(start.ier);
      want.lcr = c.lcr.apply(start.lcr);
      want.mcr = c.mcr.apply(start.mcr);
      if (c.divisor) {
        want.dll = c.divisor->first;
        want.dlm = c.divisor->second;
      }
      EXPECT_EQ(to_string(pc.regs()), to_string(want));

      ASSERT_EQ(log.size(), c.accesses.size()) << describe(log);
      for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].kind, c.accesses[i].kind) << "access " << i << ": " << describe(log);
        EXPECT_EQ(log[i].port, kBase + c.accesses[i].offset) << "access " << i << ": " << describe(log);
      }

      if (c.setter) {
        EXPECT_TRUE(enabled_after) << "a setter ends by enabling interrupts";
        if (enabled_before) {
          ASSERT_TRUE(taken_at.has_value());
          EXPECT_EQ(*taken_at, c.accesses.size())
              << "an interrupt due during the setter waits until after its last access";
        }
      } else {
        EXPECT_EQ(enabled_after, enabled_before) << "the interrupt flag is left as it was";
        if (enabled_before) {
          ASSERT_TRUE(taken_at.has_value());
          EXPECT_EQ(*taken_at, 0u) << "interrupts stay open: the due one is taken at once";
        } else {
          EXPECT_FALSE(taken_at.has_value());
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Uart8250, DriverOperation, ::testing::ValuesIn(op_cases()),
                         [](const ::testing::TestParamInfo<OpCase>& i) { return std::string(i.param.name); });

// --- initialisation ---

TEST(DriverInit, SetsDivisorFormatAndReceiveInterruptThenClearsPendingConditions) {
  Pc pc;
  std::vector<IoAccess> log;
  bool enabled_after = false;
  pc.run([&] {
    pc.load({0x00, 0x00, 0x03, 0x55, 0x01});
    // Left pending from before: a byte in RBR after an overrun (the port
    // reads 5 data bits while LCR is 0) and a modem status change.
    const mach::LineFormat five{115200.0 / 0x155, 5, 'N', 1};
    pc.m.com1.receive(0x15, five);
    pc.m.com1.receive(0x0A, five);
    pc.m.com1.set_modem_inputs(true, true, false, true);
    disable();
    pc.m.io.clear_log();
    pc.m.io.set_logging(true);
    wexlink::_8250_init(&pc.port, 12, 8, 0, 1, 0, 0, 0, 1);
    enabled_after = interrupts_on();
    log = pc.stop_log();
  });
  EXPECT_EQ(to_string(pc.regs()), to_string({0x01, 0x03, 0x03, 12, 0})) << "MCR as it was";
  EXPECT_TRUE(enabled_after) << "the setters it calls enable interrupts";

  const word b = kBase;
  const std::vector<IoAccess> want{
      // _8250_setbaud
      {IoAccess::In8, b + 3, 0x00},
      {IoAccess::Out8, b + 3, 0x80},
      {IoAccess::Out8, b + 0, 12},
      {IoAccess::Out8, b + 1, 0},
      {IoAccess::In8, b + 3, 0x80},
      {IoAccess::Out8, b + 3, 0x00},
      // _8250_setdatabits, _8250_setparity, _8250_setstopbits
      {IoAccess::In8, b + 3, 0x00},
      {IoAccess::Out8, b + 3, 0x03},
      {IoAccess::In8, b + 3, 0x03},
      {IoAccess::Out8, b + 3, 0x03},
      {IoAccess::In8, b + 3, 0x03},
      {IoAccess::Out8, b + 3, 0x03},
      // _8250_setinterrupts
      {IoAccess::Out8, b + 1, 0x01},
      // LSR, RBR, IIR, MSR once each: overrun, the byte, nothing left, the change
      {IoAccess::In8, b + 5, 0x63},
      {IoAccess::In8, b + 0, 0x0A},
      {IoAccess::In8, b + 2, 0x01},
      {IoAccess::In8, b + 6, 0xBB},
  };
  EXPECT_EQ(describe(log), describe(want));
  EXPECT_EQ(pc.m.com1.lsr() & (LSR_DR | 0x02), 0) << "nothing left pending";
  EXPECT_EQ(pc.m.com1.msr() & 0x0F, 0);
}

TEST(DriverInit, ProgramsTheLineFormatTheChipThenUses) {
  struct Fmt {
    byte databits, parity, stopbits;
    int data;
    char par;
    int stop;
  };
  for (const Fmt& f : {Fmt{8, 0, 1, 8, 'N', 1}, Fmt{7, 2, 1, 7, 'E', 1}, Fmt{7, 1, 2, 7, 'O', 2},
                       Fmt{5, 3, 1, 5, 'M', 1}, Fmt{6, 4, 2, 6, 'S', 2}}) {
    SCOPED_TRACE(std::to_string(f.data) + f.par + std::to_string(f.stop));
    Pc pc;
    pc.run([&] { wexlink::_8250_init(&pc.port, 96, f.databits, f.parity, f.stopbits, 0, 0, 0, 1); });
    mach::LineFormat got = pc.m.com1.format();
    EXPECT_EQ(got.bits_per_second, 1200.0);
    EXPECT_EQ(got.data_bits, f.data);
    EXPECT_EQ(got.parity, f.par);
    EXPECT_EQ(got.stop_bits, f.stop);
  }
}

// --- divisors and parity as the chip reads them ---

TEST(DriverDivisor, WritesTheLatchAndLeavesDlabClear) {
  struct Rate {
    unsigned bps;
    std::uint8_t dll, dlm;
  };
  for (const Rate& r :
       {Rate{110, 0x17, 0x04}, Rate{300, 0x80, 0x01}, Rate{1200, 96, 0}, Rate{2400, 48, 0}, Rate{9600, 12, 0},
        Rate{19200, 6, 0}, Rate{38400, 3, 0}, Rate{57600, 2, 0}, Rate{115200, 1, 0}}) {
    SCOPED_TRACE(r.bps);
    Pc pc;
    std::vector<IoAccess> log;
    pc.run([&] {
      pc.load({0x00, 0x1B, 0x00, 0x00, 0x00});
      pc.m.io.set_logging(true);
      wexlink::_8250_setbaud(&pc.port, static_cast<word>(115200 / r.bps));
      log = pc.stop_log();
    });
    EXPECT_EQ(pc.m.com1.dll(), r.dll);
    EXPECT_EQ(pc.m.com1.dlm(), r.dlm);
    EXPECT_EQ(pc.m.com1.lcr(), 0x1B) << "LCR as it was, DLAB clear";
    EXPECT_NEAR(pc.m.com1.format().bits_per_second, r.bps, r.bps * 0.01);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1].value, 0x9B) << "DLAB set around the latch writes";
    EXPECT_EQ(log[2].value, r.dll);
    EXPECT_EQ(log[3].value, r.dlm);
  }
}

TEST(DriverParity, EachCodeReplacesTheOneBeforeStickBitIncluded) {
  const char names[] = {'N', 'O', 'E', 'M', 'S'};
  for (byte first = 0; first <= 4; ++first) {
    for (byte then = 0; then <= 4; ++then) {
      SCOPED_TRACE(std::string(1, names[first]) + " then " + names[then]);
      Pc pc;
      pc.run([&] {
        pc.load({0x00, 0x03, 0x00, 12, 0});
        wexlink::_8250_setparity(&pc.port, first);
        wexlink::_8250_setparity(&pc.port, then);
      });
      EXPECT_EQ(pc.m.com1.format().parity, names[then]);
      EXPECT_EQ(pc.m.com1.lcr() & 0x07, 0x03) << "word length and stop bits untouched";
      EXPECT_EQ((pc.m.com1.lcr() & mach::Uart8250::LCR_SP) != 0, then >= 3) << "stick bit only for mark and space";
    }
  }
}

// --- saving and restoring the port ---

TEST(DriverConfig, SavesAllFiveRegistersAndRestoresThemWithIerLast) {
  Pc pc;
  const UartRegs found{0x05, 0x1E, 0x03, 0x80, 0x01};  // 300 bit/s, 7E2, DTR and RTS
  std::vector<IoAccess> log;
  wexlink::uartconfig saved{};
  pc.run([&] {
    pc.load(found);
    wexlink::_8250_getconfig(&pc.port);
    saved = wexlink::_8250_config;
    // What the terminal does to the port while it runs.
    wexlink::_8250_init(&pc.port, 1, 8, 0, 1, 1, 1, 1, 1);
    wexlink::_8250_enable(&pc.port);
    wexlink::_8250_loopenable(&pc.port);
    wexlink::_8250_setbreak(&pc.port);
    wexlink::_8250_DTRoff(&pc.port);
    pc.m.io.set_logging(true);
    wexlink::_8250_setconfig(&pc.port);
    log = pc.stop_log();
  });
  EXPECT_EQ(saved.ier, found.ier);
  EXPECT_EQ(saved.lcr, found.lcr);
  EXPECT_EQ(saved.mcr, found.mcr);
  EXPECT_EQ(saved.dll, found.dll);
  EXPECT_EQ(saved.dlm, found.dlm);
  EXPECT_EQ(to_string(pc.regs()), to_string(found));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().port, kBase + UART_IER) << "IER written last: " << describe(log);
  EXPECT_EQ(log.back().value, found.ier);
  EXPECT_EQ(log[log.size() - 2].port, kBase + UART_LCR);
  EXPECT_EQ(log[log.size() - 2].value, found.lcr) << "LCR left exactly as saved";
  EXPECT_EQ(log[0].value, found.lcr | LCR_DLAB);
}

TEST(DriverConfig, SavingTwiceKeepsTheSecondState) {
  Pc pc;
  pc.run([&] {
    pc.load({0x01, 0x03, 0x08, 12, 0});
    wexlink::_8250_getconfig(&pc.port);
    pc.load({0x00, 0x1A, 0x01, 6, 0});
    wexlink::_8250_getconfig(&pc.port);
    pc.load(kAllClear);
    wexlink::_8250_setconfig(&pc.port);
  });
  EXPECT_EQ(to_string(pc.regs()), to_string({0x00, 0x1A, 0x01, 6, 0}));
}

// --- status tests ---

TEST(DriverStatus, EachTestIsNonZeroExactlyOnItsOwnLsrBit) {
  // LSR states built from real traffic on the emulated chip.
  struct State {
    const char* name;
    std::function<void(Pc&)> make;
  };
  const mach::LineFormat at9600{};
  mach::LineFormat wrong = at9600;
  wrong.bits_per_second = 2400;
  std::vector<State> states{
      {"idle", [](Pc&) {}},
      {"one_byte_shifting", [](Pc&) { outportb(kBase, 'a'); }},
      {"thr_and_shift_register_full",
       [](Pc&) {
         outportb(kBase, 'a');
         outportb(kBase, 'b');
       }},
      {"byte_received", [&](Pc& pc) { pc.m.com1.receive('r', at9600); }},
      {"overrun_framing_error_and_transmitting",
       [&](Pc& pc) {
         outportb(kBase, 'a');
         outportb(kBase, 'b');
         pc.m.com1.receive('r', at9600);
         pc.m.com1.receive('s', wrong);
       }},
  };
  states.push_back({"errors_and_one_byte_shifting", [&](Pc& pc) {
                      outportb(kBase, 'a');
                      pc.m.com1.receive('r', at9600);
                      pc.m.com1.receive('s', wrong);
                    }});
  struct Test {
    const char* name;
    byte (*fn)(wexlink::ioport*);
    std::uint8_t bit;
  };
  const Test tests[] = {{"rcvrready", wexlink::_8250_rcvrready, LSR_DR},
                        {"xmtrready", wexlink::_8250_xmtrready, LSR_THRE},
                        {"xmtrdone", wexlink::_8250_xmtrdone, LSR_TEMT},
                        {"getlinestatus", wexlink::_8250_getlinestatus, 0xFF}};
  for (const State& st : states) {
    for (const Test& t : tests) {
      SCOPED_TRACE(std::string(t.name) + " in state " + st.name);
      Pc pc;
      pc.run([&] {
        pc.load({0x00, 0x03, 0x00, 12, 0});
        st.make(pc);
        std::uint8_t lsr = pc.m.com1.lsr();
        EXPECT_EQ(t.fn(&pc.port), lsr & t.bit);
      });
    }
  }
}

TEST(DriverStatus, XmtrdoneTurnsOnWhenTheLastByteHasLeftTheLine) {
  Pc pc;
  std::vector<std::pair<std::uint8_t, mach::ns_t>> sent;
  pc.m.com1.set_tx_sink([&](std::uint8_t b, const mach::LineFormat&) { sent.push_back({b, pc.m.clock.now()}); });
  mach::ns_t done_at = 0;
  pc.run([&] {
    wexlink::_8250_init(&pc.port, 12, 8, 0, 1, 0, 0, 0, 1);
    wexlink::_8250_putc(&pc.port, 'a');
    EXPECT_TRUE(wexlink::_8250_xmtrready(&pc.port)) << "the shift register took the byte";
    wexlink::_8250_putc(&pc.port, 'b');
    EXPECT_FALSE(wexlink::_8250_xmtrready(&pc.port));
    while (!wexlink::_8250_xmtrdone(&pc.port)) {
    }
    done_at = pc.m.clock.now();
  });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, 'b');
  EXPECT_GE(done_at, sent[1].second);
}

TEST(DriverStatus, ModemStatusAndReceivedByteComeFromTheirRegisters) {
  Pc pc;
  pc.run([&] {
    pc.load({0x00, 0x03, 0x00, 12, 0});
    pc.m.com1.set_modem_inputs(true, false, false, true);
    EXPECT_EQ(wexlink::_8250_getmodemstatus(&pc.port), 0x90 | 0x09);
    EXPECT_EQ(wexlink::_8250_getmodemstatus(&pc.port), 0x90) << "the deltas were read";
    pc.m.com1.receive(0xA5, mach::LineFormat{});
    EXPECT_EQ(wexlink::_8250_getc(&pc.port), 0xA5);
    EXPECT_EQ(wexlink::_8250_rcvrready(&pc.port), 0);
  });
}

// --- paced sending ---

struct PutsCase {
  const char* name;
  short chardelay;
  word divisor;
  std::string text;
  // Expected pause before each character (from the previous write or from
  // the call); a write never comes earlier, nor more than a little later.
  mach::ns_t pause;
};

std::ostream& operator<<(std::ostream& os, const PutsCase& c) { return os << c.name; }

class DriverPuts : public ::testing::TestWithParam<PutsCase> {};

TEST_P(DriverPuts, PausesBeforeEveryCharacterAndNoneAfterTheLast) {
  const PutsCase& c = GetParam();
  Pc pc;
  // A byte written while the shift register is idle leaves the line one
  // frame after its THR write.
  std::string line;
  std::vector<mach::ns_t> left;
  pc.m.com1.set_tx_sink([&](std::uint8_t b, const mach::LineFormat&) {
    line += static_cast<char>(b);
    left.push_back(pc.m.clock.now());
  });
  mach::ns_t start = 0, end = 0;
  std::size_t thr_writes = 0;
  pc.run([&] {
    wexlink::_8250_init(&pc.port, c.divisor, 8, 0, 1, 0, 0, 0, 1);
    wexlink::chardelay = c.chardelay;
    pc.m.io.clear_log();
    pc.m.io.set_logging(true);
    start = pc.m.clock.now();
    wexlink::_8250_puts(&pc.port, c.text.c_str());
    end = pc.m.clock.now();
    for (const IoAccess& a : pc.stop_log())
      if (a.kind == IoAccess::Out8 && a.port == kBase + UART_THR) ++thr_writes;
    while (!wexlink::_8250_xmtrdone(&pc.port)) {
    }
  });
  EXPECT_EQ(thr_writes, c.text.size()) << "one THR write per character";
  EXPECT_EQ(line, c.text) << "every character went out, none written over a full THR";
  if (c.text.empty()) {
    EXPECT_EQ(end, start) << "no pause, no write";
    return;
  }
  const mach::ns_t n = static_cast<mach::ns_t>(c.text.size());
  const mach::ns_t frame = pc.m.com1.format().frame_time();
  // Besides the pauses and the waits for THR, only the seam calls' own costs.
  const mach::ns_t slack = 20 * mach::kNsPerUs;
  if (c.pause > 0) {
    ASSERT_GT(c.pause, frame) << "the case needs the line idle at every write";
    ASSERT_EQ(left.size(), c.text.size());
    mach::ns_t prev = start;
    for (std::size_t i = 0; i < left.size(); ++i) {
      mach::ns_t written = left[i] - frame;
      EXPECT_GE(written - prev, c.pause) << "pause before character " << i;
      EXPECT_LE(written - prev, c.pause + slack) << "character " << i;
      prev = written;
    }
    EXPECT_LE(end - prev, slack) << "no pause after the last character";
  } else {
    EXPECT_LE(end - start, (n - 1) * frame + n * slack) << "only the waits for THR, no pauses";
  }
}

INSTANTIATE_TEST_SUITE_P(Uart8250, DriverPuts,
                         ::testing::Values(PutsCase{"empty_string", 10, 12, "", 0},
                                           PutsCase{"two_chars_10ms", 10, 12, "ab", 10 * mach::kNsPerMs},
                                           PutsCase{"command_line_10ms", 10, 12, "rx file.bin\r", 10 * mach::kNsPerMs},
                                           PutsCase{"command_line_25ms_at_2400", 25, 48, "sx a.txt\r",
                                                    25 * mach::kNsPerMs},
                                           PutsCase{"no_delay_at_9600", 0, 12, "rx file.bin\r", 0},
                                           PutsCase{"no_delay_at_115200", 0, 1, "hello world\r", 0},
                                           PutsCase{"negative_delay_is_no_pause", -5, 12, "abc", 0}),
                         [](const ::testing::TestParamInfo<PutsCase>& i) { return std::string(i.param.name); });

}  // namespace
