// What a serial line carries besides the bytes: the rate and frame format the
// transmitting end was set to. A receiver set to a different rate or format
// does not see the byte the sender meant (see line_formats_match).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "machine/clock.h"

namespace mach {

struct LineFormat {
  double bits_per_second = 9600.0;
  int data_bits = 8;  // 5..8
  char parity = 'N';  // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
  int stop_bits = 1;  // 1 or 2

  int bits_per_frame() const { return 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits; }
  // Time one frame occupies on the line.
  ns_t frame_time() const { return static_cast<ns_t>(std::llround(bits_per_frame() * 1e9 / bits_per_second)); }
  bool operator==(const LineFormat& o) const {
    return bits_per_second == o.bits_per_second && data_bits == o.data_bits && parity == o.parity &&
           stop_bits == o.stop_bits;
  }
  bool operator!=(const LineFormat& o) const { return !(*this == o); }
};

// A receiver samples a byte correctly when the sender's rate is within 3% of
// its own: what a 16x-oversampling receiver tolerates over one frame.
inline bool rates_match(double a_bits_per_second, double b_bits_per_second) {
  if (a_bits_per_second <= 0 || b_bits_per_second <= 0) return false;
  double ratio = a_bits_per_second / b_bits_per_second;
  return ratio > 0.97 && ratio < 1.03;
}

// Two UARTs understand each other when their rates match and the frames do.
inline bool line_formats_match(const LineFormat& a, const LineFormat& b) {
  return rates_match(a.bits_per_second, b.bits_per_second) && a.data_bits == b.data_bits && a.parity == b.parity &&
         a.stop_bits == b.stop_bits;
}

// A byte handed to the line by a transmitter, with the format it was sent in.
using LineSink = std::function<void(std::uint8_t byte, const LineFormat& format)>;

// What a line attaches to: the serial end of a device (the PC's 8250, the
// Am186's serial port), so a bridge to a real line or a simulated far end
// need not know which chip it is.
class SerialEnd {
 public:
  virtual ~SerialEnd() = default;
  // Where transmitted bytes go.
  virtual void set_tx_sink(LineSink sink) = 0;
  // Called whenever the rate or frame format changes.
  virtual void set_format_listener(std::function<void(const LineFormat&)> fn) = 0;
  // A byte arriving complete from the line, sent as sent_as.
  virtual void receive(std::uint8_t byte, const LineFormat& sent_as) = 0;
  // The rate and frame format the device is set to now.
  virtual LineFormat format() const = 0;
};

}  // namespace mach
