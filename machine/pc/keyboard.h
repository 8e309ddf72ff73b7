// The PC keyboard as the BIOS presents it: a queue of key codes, each a
// character byte and a scan code byte (an extended key has character 0), as
// INT 16h returns them (scan code in AH, character in AL).
//
// Modelled: the queue, unbounded (the BIOS's 15-key buffer and its beep when
// full are not modelled), and the key codes a US keyboard produces, by name
// for scripts and runners (key_by_name) and for ordinary typed characters
// (key_for_char). Not modelled: the keyboard controller's ports 0x60/0x64,
// IRQ1, make/break codes, shift states and the BIOS data area's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace mach {

struct PcKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  // The key as the BIOS keyboard service returns it in AX.
  std::uint16_t word() const { return static_cast<std::uint16_t>((scan << 8) | ch); }
  bool operator==(const PcKey& o) const { return ch == o.ch && scan == o.scan; }
  bool operator!=(const PcKey& o) const { return !(*this == o); }
};

class Keyboard {
 public:
  void push(std::uint8_t ch, std::uint8_t scan);
  void push(PcKey key) { push(key.ch, key.scan); }
  bool available() const { return !queue_.empty(); }
  std::size_t size() const { return queue_.size(); }
  // The oldest key; an error when the queue is empty.
  PcKey peek() const;
  PcKey pop();
  void clear() { queue_.clear(); }

  // Called after every push with the key pushed.
  void set_push_listener(std::function<void(PcKey)> fn) { listener_ = std::move(fn); }

 private:
  std::deque<PcKey> queue_;
  std::function<void(PcKey)> listener_;
};

// Named keys, case-insensitive: "enter", "backspace", "tab", "esc", "space",
// "f1".."f10", "up", "down", "left", "right", "home", "end", "pgup", "pgdn",
// "ins", "del", "alt-a".."alt-z", "ctrl-a".."ctrl-z". Returns
// (character, scan code), or nothing for an unknown name.
std::optional<std::pair<std::uint8_t, std::uint8_t>> key_by_name(const std::string& name);

// The (character, scan code) a US keyboard produces for an ordinary typed
// character, shifted or not; control characters as their Ctrl combinations
// (with 0x08, 0x09, 0x0D and 0x1B as Backspace, Tab, Enter and Esc, 0x0A as
// Ctrl-Enter, 0x7F as Ctrl-Backspace). Bytes 0x80-0xFF, which are typed on
// the numeric pad with Alt held, give scan code 0.
std::pair<std::uint8_t, std::uint8_t> key_for_char(std::uint8_t ch);

}  // namespace mach
