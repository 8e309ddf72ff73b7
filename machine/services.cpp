#include "machine/services.h"

namespace mach {

Bios::Bios(Machine& m, BiosSettings settings, KeySource keys) : m_(m), settings_(settings), keys_(std::move(keys)) {
  write_config_table();
  if (settings_.timer_tick)
    install(
        0x08, [this](Regs& r) { int08(r); }, "BIOS timer tick");
  install(
      0x10, [this](Regs& r) { int10(r); }, "BIOS video");
  install(
      0x11, [this](Regs& r) { int11(r); }, "BIOS equipment list");
  install(
      0x15, [this](Regs& r) { int15(r); }, "BIOS system services");
  install(
      0x16, [this](Regs& r) { int16(r); }, "BIOS keyboard");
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

void Bios::int08(Regs& r) {
  // Count the tick in the BIOS data area, wrapping after 24 hours.
  std::uint32_t ticks =
      m_.mem.read16(0x0040, 0x006C) | (static_cast<std::uint32_t>(m_.mem.read16(0x0040, 0x006E)) << 16);
  ticks = ticks + 1 >= 0x1800B0u ? 0 : ticks + 1;
  m_.mem.write16(0x0040, 0x006C, static_cast<std::uint16_t>(ticks));
  m_.mem.write16(0x0040, 0x006E, static_cast<std::uint16_t>(ticks >> 16));
  Regs user = r;
  m_.software_interrupt(0x1C, user);
  m_.io.out8(0x20, 0x20);  // non-specific EOI to the 8259A
}

void Bios::int10(Regs& r) {
  if (r.ah() == 0x0E && r.al() == 0x07) {
    if (m_.bell) m_.bell();
    return;
  }
  machine_error("INT 10h AH=%02Xh AL=%02Xh: BIOS video output is not modelled (programs draw into display memory)",
                r.ah(), r.al());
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
      if (keys_.available()) {
        r.ax = keys_.peek();
        r.set_zero(false);
      } else {
        r.set_zero(true);
      }
      return;
    case 0x02:
      r.set_al(0);
      return;
    default:
      machine_error("INT 16h AH=%02Xh: keyboard function not modelled", r.ah());
  }
}

Dos::Dos(Machine& m, KeySource keys) : m_(m), keys_(std::move(keys)) {
  m_.mem.set_vector(0x20, m_.add_handler(
                              kDosSeg,
                              [](Regs&) {
                                throw ProgramEnd{0, false, 0};
                              },
                              "DOS terminate"));
  m_.mem.set_vector(0x21, m_.add_handler(
                              kDosSeg, [this](Regs& r) { int21(r); }, "DOS services"));
}

void Dos::int21(Regs& r) {
  switch (r.ah()) {
    case 0x06:
      if (r.dl() != 0xFF) {
        m_.step(Machine::kCostPortIo);
        if (m_.console_out) m_.console_out(r.dl());
        r.set_al(r.dl());
      } else {
        m_.poll(Machine::kCostPortIo);
        if (keys_.available && keys_.available()) {
          r.set_al(static_cast<std::uint8_t>(keys_.pop()));
          r.set_zero(false);
        } else {
          r.set_al(0);
          r.set_zero(true);
        }
      }
      return;
    case 0x25:
      m_.mem.set_vector(r.al(), (static_cast<std::uint32_t>(r.ds) << 16) | r.dx);
      return;
    case 0x30:
      r.ax = 0x1E03;  // DOS 3.30
      r.bx = 0;
      r.cx = 0;
      return;
    case 0x31:
      throw ProgramEnd{r.al(), true, r.dx};
    case 0x35: {
      std::uint32_t v = m_.mem.vector(r.al());
      r.es = static_cast<std::uint16_t>(v >> 16);
      r.bx = static_cast<std::uint16_t>(v);
      return;
    }
    case 0x4C:
      throw ProgramEnd{r.al(), false, 0};
    default:
      machine_error("INT 21h AH=%02Xh: DOS function not modelled", r.ah());
  }
}

}  // namespace mach
