#include "machine/dos/bios.h"

#include <cstring>

namespace mach {

namespace {

constexpr std::uint16_t kCrtcIndex = 0x3D4;
constexpr std::uint16_t kCrtcData = 0x3D5;
constexpr int kTextCols = 80;
constexpr int kTextRows = 25;
constexpr std::uint16_t kTextSeg = 0xB800;
constexpr std::uint32_t kTicksPerDay = 0x1800B0u;

}  // namespace

Bios::Bios(Machine& m, BiosSettings settings, KeySource keys) : m_(m), settings_(settings), keys_(std::move(keys)) {
  write_config_table();
  m_.mem.write8(kDataSeg, kVideoMode, 0x03);
  m_.mem.write16(kDataSeg, kColumns, kTextCols);
  m_.mem.write16(kDataSeg, kCursorShape, 0x0607);
  m_.mem.write8(kDataSeg, kRows, kTextRows - 1);
  if (settings_.timer_tick) {
    install(
        0x08, [this](Regs& r) { int08(r); }, "BIOS timer tick");
    host_tick_ = original_[0x08];
    m_.on_cpu_change([this](GuestCpu* cpu) { use_tick_for(cpu); });
  }
  if (settings_.video_to_console) {
    install(
        0x10, [this](Regs& r) { console_video(r); }, "BIOS video on the console");
  } else {
    install(
        0x10, [this](Regs& r) { int10(r); }, "BIOS video");
  }
  install_absent_devices();
  install(
      0x11, [this](Regs& r) { int11(r); }, "BIOS equipment list");
  install(
      0x15, [this](Regs& r) { int15(r); }, "BIOS system services");
  install(
      0x16, [this](Regs& r) { int16(r); }, "BIOS keyboard");
  // The keyboard check, which a waiting program makes all the time, goes
  // the quick way while the vector leads here.
  m_.set_quick_int(Machine::QuickInt{0x16, 0x01, original_[0x16], Machine::kCostPortIo,
                                     [](void* bios, Regs& r) { static_cast<Bios*>(bios)->key_check(r); }, this});
  install(
      0x1A, [this](Regs& r) { int1a(r); }, "BIOS time of day");
  install(
      0x1C, [](Regs&) {}, "BIOS user timer tick (IRET)");
}

void Bios::install(std::uint8_t n, HostHandler fn, const char* name) {
  std::uint32_t far = m_.add_handler(kBiosSeg, std::move(fn), name);
  m_.mem.set_vector(n, far);
  original_[n] = far;
}

void Bios::write_config_table() {
  Memory& mem = m_.mem;
  mem.write16(kBiosSeg, kConfigTableOff, 8);
  mem.write8(kBiosSeg, kConfigTableOff + 2, settings_.model);
  mem.write8(kBiosSeg, kConfigTableOff + 3, settings_.submodel);
  mem.write8(kBiosSeg, kConfigTableOff + 4, settings_.revision);
  mem.write8(kBiosSeg, kConfigTableOff + 5, 0x70);
  for (int i = 6; i < 10; ++i) mem.write8(kBiosSeg, static_cast<std::uint16_t>(kConfigTableOff + i), 0);
}

void Bios::set_ident(std::uint16_t word) {
  settings_.model = static_cast<std::uint8_t>(word);
  settings_.submodel = static_cast<std::uint8_t>(word >> 8);
  write_config_table();
}

// With a guest CPU the tick is a ROM routine, so that the call on into
// INT 1Ch is guest code: count the tick, INT 1Ch, end the interrupt, IRET.
// Without one it is the host handler. The vector changes only while it still
// holds the BIOS's own tick: a program that hooked it keeps its hook.
void Bios::use_tick_for(GuestCpu* cpu) {
  if (cpu && !rom_tick_)
    rom_tick_ = m_.add_rom_routine(
        kBiosSeg, {{[this](Regs&) { count_tick(); }, {0xCD, 0x1C}}, {[this](Regs&) { end_tick(); }, {0xCF}}},
        "BIOS timer tick");
  const std::uint32_t want = cpu ? rom_tick_ : host_tick_;
  if (m_.mem.vector(0x08) == original_[0x08]) m_.mem.set_vector(0x08, want);
  original_[0x08] = want;
}

void Bios::int08(Regs& r) {
  count_tick();
  Regs user = r;
  m_.software_interrupt(0x1C, user);
  end_tick();
}

void Bios::end_tick() {
  if (settings_.end_tick) {
    settings_.end_tick();
    return;
  }
  m_.io.out8(0x20, 0x20);  // non-specific EOI to the 8259A
}

void Bios::count_tick() {
  // Count the tick in the BIOS data area, wrapping after 24 hours.
  std::uint32_t ticks =
      m_.mem.read16(kDataSeg, kTicks) | (static_cast<std::uint32_t>(m_.mem.read16(kDataSeg, kTicks + 2)) << 16);
  if (++ticks >= kTicksPerDay) {
    ticks = 0;
    m_.mem.write8(kDataSeg, kMidnight, 1);
  }
  m_.mem.write16(kDataSeg, kTicks, static_cast<std::uint16_t>(ticks));
  m_.mem.write16(kDataSeg, kTicks + 2, static_cast<std::uint16_t>(ticks >> 16));
}

void Bios::set_cursor(int row, int col) {
  m_.mem.write16(kDataSeg, kCursorPos, static_cast<std::uint16_t>((row << 8) | col));
  const auto cell = static_cast<std::uint16_t>(row * kTextCols + col);
  m_.io.out8(kCrtcIndex, 0x0E);
  m_.io.out8(kCrtcData, static_cast<std::uint8_t>(cell >> 8));
  m_.io.out8(kCrtcIndex, 0x0F);
  m_.io.out8(kCrtcData, static_cast<std::uint8_t>(cell));
}

void Bios::teletype(std::uint8_t c) {
  m_.step(Machine::kCostPortIo);
  const std::uint16_t pos = m_.mem.read16(kDataSeg, kCursorPos);
  int row = std::min(pos >> 8, kTextRows - 1), col = std::min(pos & 0xFF, kTextCols - 1);
  switch (c) {
    case 0x07:
      if (m_.bell) m_.bell();
      return;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D:
      col = 0;
      break;
    case 0x0A:
      ++row;
      break;
    default:
      m_.mem.write8(kTextSeg, static_cast<std::uint16_t>((row * kTextCols + col) * 2), c);
      if (++col == kTextCols) {
        col = 0;
        ++row;
      }
  }
  if (row == kTextRows) {
    // Scroll up one line; the new line is blank in the attribute under the cursor.
    const std::uint8_t attr = m_.mem.read8(kTextSeg, static_cast<std::uint16_t>(((kTextRows - 1) * kTextCols) * 2 + 1));
    std::uint8_t* text = m_.mem.data() + linear(kTextSeg, 0);
    std::memmove(text, text + kTextCols * 2, (kTextRows - 1) * kTextCols * 2);
    for (int i = 0; i < kTextCols; ++i) {
      text[((kTextRows - 1) * kTextCols + i) * 2] = ' ';
      text[((kTextRows - 1) * kTextCols + i) * 2 + 1] = attr;
    }
    row = kTextRows - 1;
  }
  set_cursor(row, col);
}

void Bios::int10(Regs& r) {
  switch (r.ah()) {
    case 0x02:
      if (r.bx >> 8 != 0) machine_error("INT 10h AH=02h: display page %u is not modelled (page 0 only)", r.bx >> 8);
      set_cursor(std::min<int>(r.dx >> 8, kTextRows - 1), std::min<int>(r.dl(), kTextCols - 1));
      return;
    case 0x03:
      r.dx = m_.mem.read16(kDataSeg, kCursorPos);
      r.cx = m_.mem.read16(kDataSeg, kCursorShape);
      return;
    case 0x0E:
      teletype(r.al());
      return;
    case 0x0F:
      r.ax = static_cast<std::uint16_t>((kTextCols << 8) | m_.mem.read8(kDataSeg, kVideoMode));
      r.bx = static_cast<std::uint16_t>(r.bx & 0x00FF);  // page 0
      return;
    default:
      machine_error("INT 10h AH=%02Xh: BIOS video function not modelled (cursor and teletype only)", r.ah());
  }
}

void Bios::int11(Regs& r) { r.ax = settings_.equipment; }

void Bios::int15(Regs& r) {
  if (r.ah() == 0xC0 && !settings_.ident_fails) {
    r.es = kBiosSeg;
    r.bx = kConfigTableOff;
    r.set_ah(0);
    r.set_carry(false);
    return;
  }
  r.set_ah(0x86);  // function not supported
  r.set_carry(true);
}

void Bios::int16(Regs& r) {
  m_.sti();
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      while (!keys_.available()) m_.poll(Machine::kCostPortIo);
      r.ax = keys_.pop();
      return;
    case 0x01:
    case 0x11:
      m_.poll(Machine::kCostPortIo);
      key_check(r);
      return;
    case 0x02:
      r.set_al(0);
      return;
    default:
      machine_error("INT 16h AH=%02Xh: keyboard function not modelled", r.ah());
  }
}

// The answer of the keyboard check once it has looked: the key waiting, if any.
void Bios::key_check(Regs& r) {
  if (keys_.available()) {
    r.ax = keys_.peek();
    r.set_zero(false);
  } else {
    r.set_zero(true);
  }
}

void Bios::int1a(Regs& r) {
  switch (r.ah()) {
    case 0x00:
      m_.poll(Machine::kCostPortIo);
      r.dx = m_.mem.read16(kDataSeg, kTicks);
      r.cx = m_.mem.read16(kDataSeg, kTicks + 2);
      r.set_al(m_.mem.read8(kDataSeg, kMidnight));
      m_.mem.write8(kDataSeg, kMidnight, 0);
      return;
    case 0x01:
      // Set the count from CX:DX; the midnight flag goes too.
      m_.step(Machine::kCostPortIo);
      m_.mem.write16(kDataSeg, kTicks, r.dx);
      m_.mem.write16(kDataSeg, kTicks + 2, r.cx);
      m_.mem.write8(kDataSeg, kMidnight, 0);
      return;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
      return rtc_call(r);
    default:
      machine_error("INT 1Ah AH=%02Xh: time-of-day function not modelled", r.ah());
  }
}

}  // namespace mach
