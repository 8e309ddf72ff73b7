// What a tellurin script plays on (host/lib/script/script.h's ScriptTarget):
// the board's keyboard, its console output, and tellurin's own commands in
// the script's table, for the board's COM2 and its inputs:
//
//   send TEXT       the simulated peer sends TEXT (C escapes) to the board
//   pin PIN 0|1     the level at PIO line PIN's pin (board_inputs.h)
//   adc CH VOLTS    converter channel CH's input, in volts or (=COUNTS) raw
//   adc CH =COUNTS  counts; the next conversion reads it
//
// An expect here waits until the board's console output since the previous
// match contains TEXT; the console tells the player of every byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/lib/script/script.h"
#include "host/tellurin/board_inputs.h"
#include "machine/pc/keyboard.h"

namespace tellurin {

class ConsoleTarget : public host::ScriptTarget {
 public:
  struct Hooks {
    std::function<void(mach::PcKey)> push_key;
    std::function<void(const std::string&)> peer_send;  // empty when no simulated peer
    std::function<void(const PinSetting&)> set_pin;
    std::function<void(const AdcSetting&)> set_adc;
  };

  explicit ConsoleTarget(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The script commands: the shared ones, send, pin and adc.
  host::ScriptCommands commands() const;

  // Every console byte the board writes.
  void console(std::uint8_t c);

  void push_key(mach::PcKey key) override { hooks_.push_key(key); }
  bool shows(const std::string& text) override;
  const char* watched() const override { return "console"; }

 private:
  Hooks hooks_;
  std::string seen_;  // console output since the last expect matched
};

}  // namespace tellurin
