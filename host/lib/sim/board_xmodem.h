// The simulated Wexmoor board's own XMODEM side: checksum XMODEM with
// 128-byte blocks, one sender and one receiver, driven by bytes from the line
// and by time-outs on the machine's clock, and the paced transmitter that
// puts the board's bytes on its line.
//
// Models: SOH blocks (number, complement, 128 data bytes, 8-bit sum), the
// receiver driving with NAK/ACK, SUB padding of the last block, EOT with its
// ACK, CAN CAN from the peer as an abort (also when the CANs follow a block
// at once, as from a sender that gives up just after it), limited retries
// and the usual time-outs. The receiver also refuses what an 8-bit sum alone
// cannot catch on a noisy line: a block followed at once by more bytes (a
// byte duplicated on the way) and an EOT followed at once by more bytes (the
// block number of a block whose SOH was lost) are treated as damaged, not as
// data or as the end. Does not model: CRC or 1K blocks, batch (YMODEM)
// transfers, or anything of the PC's own engine; this side is written on its
// own so that the two ends check each other.
//
// A receiver keeps every 128 bytes of every block it accepts: the SUB padding
// of the last block stays in the file, because checksum XMODEM does not carry
// the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/lib/line/byte_ring.h"
#include "machine/core/clock.h"
#include "machine/core/serial.h"

namespace host {

namespace xmodem {
constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::size_t kBlockData = 128;
constexpr std::size_t kBlockSize = 3 + kBlockData + 1;  // SOH, number, complement, data, sum
}  // namespace xmodem

// How the board's XMODEM side reaches its UART end.
struct XmodemLink {
  // Queues bytes for transmission; they leave one frame time each.
  std::function<void(const std::vector<std::uint8_t>&)> send;
  // Calls fn once everything queued so far has left the line. fn runs from
  // the clock, never from inside the call that asked for it.
  std::function<void(std::function<void()>)> after_sent;
};

// A UART's transmit side: bytes leave one frame time each, in the format the
// transmitter has when the byte starts, and reach the sink when their last
// bit has arrived.
class PacedTransmitter {
 public:
  PacedTransmitter(mach::Clock& clock, mach::LineFormat format);
  ~PacedTransmitter();
  PacedTransmitter(const PacedTransmitter&) = delete;
  PacedTransmitter& operator=(const PacedTransmitter&) = delete;

  void set_sink(mach::LineSink sink) { sink_ = std::move(sink); }
  // Applies to the bytes that start after the change.
  void set_format(const mach::LineFormat& format) {
    format_ = format;
    frame_time_ = format.frame_time();
  }
  const mach::LineFormat& format() const { return format_; }

  void send(std::uint8_t byte);
  void send(const std::vector<std::uint8_t>& bytes);
  void send(const std::string& text);
  void send(const std::uint8_t* bytes, std::size_t n);
  // Calls fn from the clock once every byte queued so far has arrived (at
  // once, through the clock, when nothing is queued).
  void after_sent(std::function<void()> fn);
  bool idle() const { return !busy_ && queue_.empty(); }

  XmodemLink xmodem_link();

 private:
  void start_next();
  // The byte on the line has arrived: hands it to the sink, then starts the next.
  void finish_byte();
  // Runs the waiters whose bytes have all left, then goes on with the next byte.
  void run_waiters();

  mach::Clock& clock_;
  mach::LineFormat format_;
  mach::ns_t frame_time_;  // format_'s, worked out once
  mach::LineSink sink_;
  ByteRing queue_{std::numeric_limits<std::size_t>::max()};
  std::uint8_t sending_ = 0;     // the byte on the line while busy_
  mach::LineFormat sending_as_;  // and the format it went out in
  bool busy_ = false;
  bool delivering_ = false;
  mach::Clock::EventId event_ = 0;
  mach::Clock::EventId byte_event_ = 0;  // the last byte's event, also while it runs
  std::uint64_t queued_ = 0;
  std::uint64_t sent_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;
  std::shared_ptr<bool> alive_;
};

// Time-outs and limits. The defaults are the usual XMODEM figures, with the
// receiver's first NAK held back a little so that a peer that drains the line
// after the board's answer (and only then switches its rate) is listening.
struct XmodemTimes {
  mach::ns_t sender_start = 60 * mach::kNsPerSec;    // sender: wait for the first NAK
  mach::ns_t reply = 10 * mach::kNsPerSec;           // sender: wait for ACK/NAK after a block or EOT
  mach::ns_t first_nak = 1 * mach::kNsPerSec;        // receiver: delay before its first NAK
  mach::ns_t nak_interval = 10 * mach::kNsPerSec;    // receiver: NAK again while no block comes
  mach::ns_t between_blocks = 10 * mach::kNsPerSec;  // receiver: wait for the next block
  mach::ns_t quiet = 1 * mach::kNsPerSec;            // receiver: silence inside or after a bad block
  // Receiver: silence required after a block's last byte and after an EOT
  // before they are believed (a few frame times of the line; 0 believes them
  // at once).
  mach::ns_t settle = 0;
  int start_tries = 10;  // receiver: NAKs before giving up on the sender
  int retries = 10;      // both: failures in a row before giving up
  int cancel_count = 5;  // CAN bytes sent when this side gives up
};

// The usual times with the settle time set to three frames of format.
XmodemTimes xmodem_times_for(const mach::LineFormat& format);

enum class XmodemOutcome {
  Ok,
  PeerCancelled,   // CAN CAN from the other end
  NoStart,         // the other end never started (no NAK / no first block)
  TooManyRetries,  // retries exhausted
  FileError,       // the block could not be written
  Aborted,         // abort() called on this side
};

const char* outcome_name(XmodemOutcome o);

struct XmodemResult {
  XmodemOutcome outcome = XmodemOutcome::Ok;
  std::uint64_t bytes = 0;  // data bytes delivered (receiver: written; sender: acknowledged)
  unsigned blocks = 0;      // blocks acknowledged
  unsigned naks = 0;        // sender: NAKs and reply time-outs; receiver: NAKs sent
  unsigned repeats = 0;     // receiver: repeats of the last block acknowledged without writing
  bool ok() const { return outcome == XmodemOutcome::Ok; }
};

using XmodemDone = std::function<void(const XmodemResult&)>;

// Builds one block: SOH, number, 255 - number, 128 bytes (data padded with
// SUB), and the 8-bit sum of the 128 bytes.
std::vector<std::uint8_t> xmodem_block(std::uint8_t number, const std::uint8_t* data, std::size_t len);

// One pending time-out on a clock: arming it again replaces it, and it is
// cancelled when its owner goes.
class OneShotTimer {
 public:
  explicit OneShotTimer(mach::Clock& clock) : clock_(clock) {}
  ~OneShotTimer() { cancel(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;
  void arm(mach::ns_t dt, std::function<void()> fn) {
    cancel();
    id_ = clock_.schedule_in(dt, [this, fn = std::move(fn)] {
      id_ = 0;
      fn();
    });
  }
  void cancel() {
    if (id_) clock_.cancel(id_);
    id_ = 0;
  }

 private:
  mach::Clock& clock_;
  mach::Clock::EventId id_ = 0;
};

// What the sender and the receiver share: the line, the times, the one
// time-out, the peer's CAN CAN, and the way a side ends. Bytes from the line
// go to receive(); the result is reported once through done, after the last
// byte this side sent has left.
class XmodemSide {
 public:
  XmodemSide(const XmodemSide&) = delete;
  XmodemSide& operator=(const XmodemSide&) = delete;

  void abort();  // gives up at once, sending CANs
  bool finished() const { return finished_; }

 protected:
  XmodemSide(mach::Clock& clock, XmodemLink link, XmodemDone done, XmodemTimes times);
  virtual ~XmodemSide();

  // The time-out, armed again by each call; on_timeout() when it runs out.
  void arm(mach::ns_t dt) {
    timer_.arm(dt, [this] { on_timeout(); });
  }
  void disarm() { timer_.cancel(); }
  virtual void on_timeout() = 0;
  // Called once when the side ends, before its result is reported.
  virtual void ended() = 0;
  // True when byte is a CAN, which is taken here: the second in a row ends
  // the side as cancelled by the peer. Any other byte ends the run.
  bool take_can(std::uint8_t byte);
  // Ends the side with why, after a burst of CANs when cancel is set.
  void fail(XmodemOutcome why, bool cancel);
  // Ends the side with the result as it stands.
  void finish();

  mach::Clock& clock_;
  XmodemLink link_;
  XmodemTimes times_;
  XmodemResult result_;
  std::shared_ptr<bool> alive_;

 private:
  XmodemDone done_;
  OneShotTimer timer_{clock_};
  bool last_can_ = false;
  bool finished_ = false;
};

// Where a sender's data comes from: size bytes, read a block at a time
// (read fills len bytes from offset off and returns false when it cannot),
// so a file is never held whole.
struct XmodemSource {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t off, std::uint8_t* buf, std::size_t len)> read;
};

// Sends a file. A file whose length is a multiple of 128 ends with its last
// data block (an empty file sends EOT alone). A NAK after the EOT is
// answered with the EOT again. A block that cannot be read cancels the
// transfer as a file error.
class XmodemSender : public XmodemSide {
 public:
  XmodemSender(mach::Clock& clock, XmodemLink link, XmodemSource source, XmodemDone done, XmodemTimes times = {});
  // A file image held in memory.
  XmodemSender(mach::Clock& clock, XmodemLink link, std::vector<std::uint8_t> data, XmodemDone done,
               XmodemTimes times = {});
  ~XmodemSender() override;

  void start();
  void receive(std::uint8_t byte);

 private:
  enum class State { Idle, WaitStart, Sending, WaitReply, WaitEotReply, Done };
  std::uint64_t block_count() const { return (source_.size + xmodem::kBlockData - 1) / xmodem::kBlockData; }
  std::size_t block_length() const;
  void send_block();
  void send_eot();
  void transmit(std::vector<std::uint8_t> bytes, State then);
  void reply_failed();
  void on_timeout() override;
  void ended() override;

  XmodemSource source_;
  State state_ = State::Idle;
  State after_send_ = State::WaitReply;
  std::uint64_t block_index_ = 0;  // 0-based index of the block being sent
  int retries_ = 0;
  unsigned generation_ = 0;  // invalidates after_sent callbacks of an earlier block
};

// Receives a file. Each new block's 128 bytes go to write (which returns false
// when it cannot store them); repeats of the last block are acknowledged and
// not written again.
class XmodemReceiver : public XmodemSide {
 public:
  using Writer = std::function<bool(const std::uint8_t* data, std::size_t len)>;
  XmodemReceiver(mach::Clock& clock, XmodemLink link, Writer write, XmodemDone done, XmodemTimes times = {});
  ~XmodemReceiver() override;

  void start();
  void receive(std::uint8_t byte);

 private:
  // BlockSettle and EotSettle: the block (or EOT) is complete and the line
  // must stay quiet for the settle time before it is taken.
  enum class State { Idle, WaitFirst, WaitBlock, InBlock, BlockSettle, EotSettle, Purge, Done };
  void nak();
  void take_block();
  void take_eot();
  void bad_block();
  void on_timeout() override;
  void ended() override { state_ = State::Done; }

  Writer write_;
  State state_ = State::Idle;
  std::vector<std::uint8_t> block_;
  std::uint8_t expected_ = 1;
  bool any_block_ = false;
  int start_tries_ = 0;
  int failures_ = 0;
  int tail_cans_ = 0;  // CAN bytes in a row at the end of what is being purged
};

}  // namespace host
