// The tiny BIOS and DOS of the emulated machines, as host handlers on the
// vector table.
//
// BIOS: INT 08h (PC timer tick: BIOS tick count at 0040:006C, INT 1Ch, EOI),
// INT 1Ch (user tick, an IRET until a program hooks it), INT 10h AH=0Eh for
// the bell only (programs draw into display memory), INT 11h (equipment
// word), INT 15h AH=C0h (system configuration table with settable model and
// submodel bytes, or a failing call), INT 16h AH=00h/01h/02h/10h/11h
// (keyboard). DOS: INT 20h, INT 21h AH=06h (direct console output and input),
// 25h and 35h (set and get vector), 30h (version), 31h (keep resident), 4Ch
// (terminate).
//
// Anything else is a MachineError that names the interrupt and function.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/machine.h"

namespace mach {

// Where the configuration table lies, as on the PC/AT BIOS.
constexpr std::uint16_t kBiosSeg = 0xF000;
constexpr std::uint16_t kConfigTableOff = 0xE6F5;
constexpr std::uint16_t kDosSeg = 0x0070;

struct BiosSettings {
  std::uint8_t model = 0xFC;
  std::uint8_t submodel = 0x00;
  std::uint8_t revision = 0x01;
  bool ident_fails = false;
  std::uint16_t equipment = 0x0061;
  bool timer_tick = true;  // install INT 08h's tick handler
};

// The keyboard as the BIOS sees it: (scan << 8) | character codes.
struct KeySource {
  std::function<bool()> available;
  std::function<std::uint16_t()> peek;
  std::function<std::uint16_t()> pop;
};

class Bios {
 public:
  Bios(Machine& m, BiosSettings settings, KeySource keys);
  // Board identification word at offset 2 of the table: model | submodel << 8.
  void set_ident(std::uint16_t word);
  void set_ident_fails(bool fails) { settings_.ident_fails = fails; }
  const BiosSettings& settings() const { return settings_; }
  // Far address of the handler installed on vector n at power-on.
  std::uint32_t original_vector(std::uint8_t n) const { return original_[n]; }

 private:
  void install(std::uint8_t n, HostHandler fn, const char* name);
  void write_config_table();
  void int08(Regs& r);
  void int10(Regs& r);
  void int11(Regs& r);
  void int15(Regs& r);
  void int16(Regs& r);

  Machine& m_;
  BiosSettings settings_;
  KeySource keys_;
  std::uint32_t original_[256] = {};
};

class Dos {
 public:
  Dos(Machine& m, KeySource keys);

 private:
  void int21(Regs& r);
  Machine& m_;
  KeySource keys_;
};

}  // namespace mach
