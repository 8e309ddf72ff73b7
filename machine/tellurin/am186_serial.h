// Am186ES asynchronous serial port (serial port 1 at 0xFF10, serial port 0
// at 0xFF80): control SPxCT, status SPxSTS, transmit SPxTD, receive SPxRD
// and baud divisor SPxBAUD, 16-bit registers in the peripheral control block.
//
// Models:
// - the bit rate from the divisor: processor clock / (16 * divisor), with a
//   40 MHz processor clock unless set otherwise;
// - the asynchronous modes as far as the frame goes, one stop bit always:
//   mode 1 = 8 data bits, or 7 data bits + parity with PE; mode 2 = 9 data
//   bits, receiving only frames whose ninth bit is set; mode 3 = 9 data
//   bits, or 8 data bits + parity with PE; mode 4 = 7 data bits. A ninth
//   bit travels on the line as mark ('M', TB8 set) or space ('S') parity;
//   a received ninth bit shows in RB8;
// - the transmitter (TMODE): a byte written to SPxTD waits in the holding
//   register (THRE clear) until the shift register is free, then takes one
//   frame time at the current rate and goes to the tx sink with the format
//   it was sent in; TEMT is set while both registers are empty. A byte
//   written while the transmitter is disabled waits until it is enabled;
//   a frame already shifting finishes;
// - the receiver (RMODE): a received byte sets RDR; an unread byte is
//   overwritten and OER set; a frame in another rate or length arrives
//   garbled with FER set; the same length with the other parity sets PER.
//   Bytes arriving while the receiver is disabled are lost. Reading SPxRD
//   clears RDR. The error bits stay set until the status register is
//   written with them clear;
// - the interrupt request, one level output: RXIE with RDR, TXIE with THRE,
//   RSIE with any of PER/OER/FER.
// Does not model: the synchronous mode 0 and the undefined modes 5-7
// (transmitting or receiving in them is a MachineError), hardware flow
// control (FC, HS0 reads 0), sending and detecting break (BRK, BRK0/1),
// DMA (a control word with DMA bits set is a MachineError), the receive
// timing of a frame (receive() is called when the frame is complete).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "machine/clock.h"
#include "machine/interrupts.h"
#include "machine/iobus.h"
#include "machine/serial.h"

namespace mach {

class Am186Serial : public IoDevice, public SerialEnd {
 public:
  static constexpr std::uint16_t kSerial1Base = 0xFF10;
  static constexpr std::uint16_t kSerial0Base = 0xFF80;

  // Register offsets from the port's base.
  static constexpr std::uint16_t SPCT = 0x0;
  static constexpr std::uint16_t SPSTS = 0x2;
  static constexpr std::uint16_t SPTD = 0x4;
  static constexpr std::uint16_t SPRD = 0x6;
  static constexpr std::uint16_t SPBAUD = 0x8;
  static constexpr std::uint16_t kLastOffset = 0x9;

  // SPxCT bits.
  static constexpr std::uint16_t CT_MODE = 0x0007;
  static constexpr std::uint16_t CT_PE = 0x0008;
  static constexpr std::uint16_t CT_EVN = 0x0010;
  static constexpr std::uint16_t CT_RMODE = 0x0020;
  static constexpr std::uint16_t CT_TMODE = 0x0040;
  static constexpr std::uint16_t CT_RXIE = 0x0080;
  static constexpr std::uint16_t CT_TXIE = 0x0100;
  static constexpr std::uint16_t CT_FC = 0x0200;
  static constexpr std::uint16_t CT_TB8 = 0x0400;
  static constexpr std::uint16_t CT_BRK = 0x0800;
  static constexpr std::uint16_t CT_RSIE = 0x1000;
  static constexpr std::uint16_t CT_DMA = 0xE000;

  // SPxSTS bits.
  static constexpr std::uint16_t STS_HS0 = 0x0002;
  static constexpr std::uint16_t STS_TEMT = 0x0004;
  static constexpr std::uint16_t STS_PER = 0x0008;
  static constexpr std::uint16_t STS_OER = 0x0010;
  static constexpr std::uint16_t STS_FER = 0x0020;
  static constexpr std::uint16_t STS_THRE = 0x0040;
  static constexpr std::uint16_t STS_RDR = 0x0080;
  static constexpr std::uint16_t STS_RB8 = 0x0100;
  static constexpr std::uint16_t STS_BRK0 = 0x0200;
  static constexpr std::uint16_t STS_BRK1 = 0x0400;
  static constexpr std::uint16_t STS_ERRORS = STS_PER | STS_OER | STS_FER;

  static constexpr double kDefaultClockHz = 40e6;

  explicit Am186Serial(Clock& clock, std::uint16_t base = kSerial1Base, std::string name = "serial port 1");
  ~Am186Serial() override;
  Am186Serial(const Am186Serial&) = delete;
  Am186Serial& operator=(const Am186Serial&) = delete;

  std::uint16_t base() const { return base_; }

  void set_processor_clock_hz(double hz);
  double processor_clock_hz() const { return clock_hz_; }

  // Wiring.
  void set_tx_sink(LineSink sink) override { tx_sink_ = std::move(sink); }
  void set_irq(IrqLine line);
  // Called with the new format whenever control, divisor or clock change it.
  void set_format_listener(std::function<void(const LineFormat&)> fn) override { format_listener_ = std::move(fn); }

  // A whole frame has arrived from the line, sent in the given format.
  void receive(std::uint8_t byte, const LineFormat& sent_as) override;

  // Rate and frame the port is set to (bits_per_second is 0 with divisor 0).
  LineFormat format() const override;

  // Inspectors (no side effects).
  std::uint16_t control() const { return ct_; }
  std::uint16_t status() const;
  std::uint16_t divisor() const { return baud_; }
  std::uint8_t receive_buffer() const { return rd_; }
  bool irq_level() const { return irq_level_; }
  bool transmitting() const { return shifting_; }

  std::string device_name() const override { return name_; }
  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  std::uint16_t in16(std::uint16_t port) override;
  void out16(std::uint16_t port, std::uint16_t value) override;

 private:
  int mode() const { return ct_ & CT_MODE; }
  void check_mode(const char* what) const;
  void check_can_transmit() const;
  std::uint8_t data_mask() const;
  void start_shift();
  void shift_done();
  void update_irq();
  void notify_format();

  Clock& clock_;
  std::uint16_t base_;
  std::string name_;
  double clock_hz_ = kDefaultClockHz;

  std::uint16_t ct_ = 0;
  std::uint16_t baud_ = 0;
  std::uint16_t errors_ = 0;  // sticky PER/OER/FER
  bool rb8_ = false;
  bool rdr_ = false;
  std::uint8_t rd_ = 0;

  bool holding_full_ = false;
  std::uint8_t holding_ = 0;
  bool shifting_ = false;
  std::uint8_t shift_byte_ = 0;
  LineFormat shift_format_;
  Clock::EventId shift_event_ = 0;

  LineSink tx_sink_;
  IrqLine irq_;
  bool irq_level_ = false;
  std::function<void(const LineFormat&)> format_listener_;
  LineFormat reported_format_;
};

}  // namespace mach
