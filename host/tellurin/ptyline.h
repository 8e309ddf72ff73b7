// COM2 on a pseudo-terminal: bytes the board's serial port 1 sends are
// written to the pty's master side, bytes a peer writes on the slave side
// come back into the port. The slave's termios follows the port's rate and
// frame (the nearest standard speed), so a peer sees what a real line
// would carry. The slave stays open here as well, so the master keeps
// working while no peer has the slave open.
#pragma once

#include <cstdint>
#include <string>

#include "machine/serial.h"

namespace tellurin {

class PtyLine {
 public:
  PtyLine() = default;
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Opens a new pty; false with a message when that fails.
  bool open(std::string* error);
  int master() const { return master_; }
  const std::string& name() const { return name_; }

  void set_format(const mach::LineFormat& format);
  void write_byte(std::uint8_t byte);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// The standard tty speed nearest to a bit rate (B9600 for 9615 bit/s).
unsigned nearest_tty_speed(double bits_per_second, int* rate = nullptr);

}  // namespace tellurin
