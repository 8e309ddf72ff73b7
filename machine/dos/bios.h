// The tiny BIOS of the emulated machines, as host handlers on the vector
// table. Native programs reach it through int86; guest programs through the
// same far addresses.
//
// BIOS: INT 08h (the timer tick, from the PC's timer or the board's: BIOS tick count at 0040:006C with the
// midnight flag at 0040:0070, INT 1Ch, EOI; with a guest CPU attached a ROM
// routine, so INT 1Ch is called as guest code), INT 10h (AH=02h/03h set and get
// the cursor of page 0, 0Eh teletype output with BEL, BS, CR and LF and
// scrolling, 0Fh the video mode: 80x25 colour text; on the PC's display at
// B800:0000 with the CRTC's cursor following), INT 11h (equipment word),
// INT 15h AH=C0h (system configuration table with settable model and
// submodel bytes, or a failing call), INT 16h AH=00h/01h/02h/10h/11h
// (keyboard), INT 1Ah AH=00h/01h (tick count), 02h-05h (the real-time clock,
// when the machine has one: the time and date on the machine's clock from 1
// January 1980 00:00 at power-on; without one the carry is set), INT 1Ch
// (user tick, an IRET until a program hooks it). INT 12h gives the memory
// size in KiB (0040:0013); INT 13h, 14h and 17h answer as a machine without
// disks, serial ports behind the BIOS or printers does (bios_devices.cpp),
// and INT 33h as one without a mouse driver (an IRET: AX=0 stays 0). With
// video_to_console, INT 10h's teletype goes to the machine's console (the
// board's serial console) instead of a display, with the cursor it keeps.
//
// Anything else is a MachineError that names the interrupt and function.
#pragma once

#include <cstdint>
#include <functional>

#include "machine/core/machine.h"

namespace mach {

// Where the configuration table lies, as on the PC/AT BIOS.
constexpr std::uint16_t kBiosSeg = 0xF000;
constexpr std::uint16_t kConfigTableOff = 0xE6F5;
constexpr std::uint16_t kDosSeg = 0x0070;
// The end of conventional memory (640 KiB), where the DOS's arena ends.
constexpr std::uint16_t kMemoryTop = 0xA000;

struct BiosSettings {
  std::uint8_t model = 0xFC;
  std::uint8_t submodel = 0x00;
  std::uint8_t revision = 0x01;
  bool ident_fails = false;
  std::uint16_t equipment = 0x0061;
  bool timer_tick = true;  // install INT 08h's tick handler
  // Ends the tick's interrupt at the machine's interrupt controller; empty:
  // a non-specific EOI to the PC's 8259A.
  std::function<void()> end_tick;
  bool rtc = true;  // a real-time clock answers INT 1Ah AH=02h-05h
  bool video_to_console = false;
};

// The keyboard as the BIOS sees it: (scan << 8) | character codes.
struct KeySource {
  std::function<bool()> available;
  std::function<std::uint16_t()> peek;
  std::function<std::uint16_t()> pop;
};

class Bios {
 public:
  // The BIOS data area's fields that the services use.
  static constexpr std::uint16_t kDataSeg = 0x0040;
  static constexpr std::uint16_t kVideoMode = 0x49;
  static constexpr std::uint16_t kColumns = 0x4A;
  static constexpr std::uint16_t kCursorPos = 0x50;  // page 0: row << 8 | column
  static constexpr std::uint16_t kCursorShape = 0x60;
  static constexpr std::uint16_t kMemorySize = 0x13;  // KiB
  static constexpr std::uint16_t kTicks = 0x6C;
  static constexpr std::uint16_t kMidnight = 0x70;
  static constexpr std::uint16_t kRows = 0x84;  // rows - 1

  Bios(Machine& m, BiosSettings settings, KeySource keys);
  // Board identification word at offset 2 of the table: model | submodel << 8.
  void set_ident(std::uint16_t word);
  void set_ident_fails(bool fails) { settings_.ident_fails = fails; }
  const BiosSettings& settings() const { return settings_; }
  // Far address of the handler installed on vector n at power-on.
  std::uint32_t original_vector(std::uint8_t n) const { return original_[n]; }
  // INT 10h AH=0Eh: one character at the cursor of the text display.
  void teletype(std::uint8_t c);

 private:
  void install(std::uint8_t n, HostHandler fn, const char* name);
  void write_config_table();
  void set_cursor(int row, int col);
  void use_tick_for(GuestCpu* cpu);
  void int08(Regs& r);
  void count_tick();
  void end_tick();
  void int10(Regs& r);
  void int11(Regs& r);
  void int15(Regs& r);
  void int16(Regs& r);
  void key_check(Regs& r);
  void int1a(Regs& r);
  void rtc_call(Regs& r);
  // bios_devices.cpp: the services of devices the machine lacks, and
  // INT 10h on the console.
  void install_absent_devices();
  void console_video(Regs& r);

  Machine& m_;
  BiosSettings settings_;
  KeySource keys_;
  std::uint32_t original_[256] = {};
  std::uint32_t host_tick_ = 0;     // INT 08h's host handler
  std::uint32_t rom_tick_ = 0;      // and its ROM routine for a guest CPU, once there is one
  std::int64_t rtc_offset_ns_ = 0;  // what setting the real-time clock moved it by
};

}  // namespace mach
