// The board's checksum XMODEM sender and receiver (see board_xmodem.h).
#include "host/lib/sim/board_xmodem.h"

#include <algorithm>
#include <utility>

namespace host {

using namespace xmodem;

// ------------------------------------------------------- paced transmitter

PacedTransmitter::PacedTransmitter(mach::Clock& clock, mach::LineFormat format)
    : clock_(clock), format_(format), frame_time_(format.frame_time()), alive_(std::make_shared<bool>(true)) {}

PacedTransmitter::~PacedTransmitter() {
  if (event_) clock_.cancel(event_);
}

void PacedTransmitter::send(std::uint8_t byte) { send(&byte, 1); }

void PacedTransmitter::send(const std::vector<std::uint8_t>& bytes) { send(bytes.data(), bytes.size()); }

void PacedTransmitter::send(const std::string& text) {
  send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void PacedTransmitter::send(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return;
  queue_.push(bytes, n);
  queued_ += n;
  if (!busy_ && !delivering_) start_next();
}

void PacedTransmitter::after_sent(std::function<void()> fn) {
  if (idle() && !delivering_) {
    std::weak_ptr<bool> alive = alive_;
    clock_.schedule_in(0, [alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
    return;
  }
  waiters_.emplace_back(queued_, std::move(fn));
}

void PacedTransmitter::start_next() {
  if (busy_ || queue_.empty()) return;
  sending_ = queue_.take();
  sending_as_ = format_;
  busy_ = true;
  // The next byte of a stream is the event of the one before it, again.
  if (byte_event_ && clock_.running() == byte_event_) {
    event_ = clock_.again_in(frame_time_);
  } else {
    event_ = clock_.schedule_in(frame_time_, [this] {
      event_ = 0;
      finish_byte();
    });
  }
  byte_event_ = event_;
}

void PacedTransmitter::finish_byte() {
  const std::uint8_t byte = sending_;
  busy_ = false;
  ++sent_;
  // Bytes queued while this one is handed over (the far end may answer at
  // once) wait until the waiters have run: a waiter may change the format.
  delivering_ = true;
  // The format it went out in stays as it is meanwhile: no byte starts
  // while one is handed over.
  if (sink_) sink_(byte, sending_as_);
  // Most bytes finish with no waiter due (a block's waiter waits for its
  // last byte). The waiters are in the order of their counts: the first is due first.
  if (!waiters_.empty() && waiters_.front().first <= sent_) {
    run_waiters();
  } else {
    delivering_ = false;
    start_next();
  }
}

void PacedTransmitter::run_waiters() {
  std::weak_ptr<bool> alive = alive_;
  // A waiter may ask for more waiters; those whose bytes have all left run too.
  for (;;) {
    std::vector<std::function<void()>> ready;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->first <= sent_) {
        ready.push_back(std::move(it->second));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
    if (ready.empty()) break;
    for (auto& fn : ready) {
      fn();
      if (alive.expired()) return;
    }
  }
  delivering_ = false;
  start_next();
}

XmodemLink PacedTransmitter::xmodem_link() {
  XmodemLink link;
  link.send = [this](const std::vector<std::uint8_t>& bytes) { send(bytes); };
  link.after_sent = [this](std::function<void()> fn) { after_sent(std::move(fn)); };
  return link;
}

// ------------------------------------------------------------- common

XmodemTimes xmodem_times_for(const mach::LineFormat& format) {
  XmodemTimes t;
  t.settle = 3 * format.frame_time();
  return t;
}

const char* outcome_name(XmodemOutcome o) {
  switch (o) {
    case XmodemOutcome::Ok:
      return "ok";
    case XmodemOutcome::PeerCancelled:
      return "cancelled by the other end";
    case XmodemOutcome::NoStart:
      return "the other end did not start";
    case XmodemOutcome::TooManyRetries:
      return "too many retries";
    case XmodemOutcome::FileError:
      return "file error";
    case XmodemOutcome::Aborted:
      return "aborted";
  }
  return "?";
}

std::vector<std::uint8_t> xmodem_block(std::uint8_t number, const std::uint8_t* data, std::size_t len) {
  std::vector<std::uint8_t> b(kBlockSize, SUB);
  b[0] = SOH;
  b[1] = number;
  b[2] = static_cast<std::uint8_t>(255 - number);
  if (len > kBlockData) len = kBlockData;
  if (len) std::copy(data, data + len, b.begin() + 3);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kBlockData; ++i) sum = static_cast<std::uint8_t>(sum + b[3 + i]);
  b[kBlockSize - 1] = sum;
  return b;
}

// ------------------------------------------------------------- one side

XmodemSide::XmodemSide(mach::Clock& clock, XmodemLink link, XmodemDone done, XmodemTimes times)
    : clock_(clock),
      link_(std::move(link)),
      times_(times),
      alive_(std::make_shared<bool>(true)),
      done_(std::move(done)) {}

XmodemSide::~XmodemSide() { disarm(); }

bool XmodemSide::take_can(std::uint8_t byte) {
  if (byte != CAN) {
    last_can_ = false;
    return false;
  }
  if (last_can_)
    fail(XmodemOutcome::PeerCancelled, false);
  else
    last_can_ = true;
  return true;
}

void XmodemSide::abort() {
  if (finished_) return;
  fail(XmodemOutcome::Aborted, true);
}

void XmodemSide::fail(XmodemOutcome why, bool cancel) {
  result_.outcome = why;
  if (cancel) link_.send(std::vector<std::uint8_t>(static_cast<std::size_t>(times_.cancel_count), CAN));
  finish();
}

// The result goes out once everything this side queued has left, unless the
// side is gone by then; done may destroy the side.
void XmodemSide::finish() {
  disarm();
  finished_ = true;
  ended();
  std::weak_ptr<bool> still = alive_;
  link_.after_sent([this, still] {
    if (still.expired()) return;
    XmodemDone d = done_;
    XmodemResult r = result_;
    if (d) d(r);
  });
}

// ---------------------------------------------------------------- sender

XmodemSender::XmodemSender(mach::Clock& clock, XmodemLink link, XmodemSource source, XmodemDone done, XmodemTimes times)
    : XmodemSide(clock, std::move(link), std::move(done), times), source_(std::move(source)) {}

XmodemSender::XmodemSender(mach::Clock& clock, XmodemLink link, std::vector<std::uint8_t> data, XmodemDone done,
                           XmodemTimes times)
    : XmodemSender(clock, std::move(link), XmodemSource{}, std::move(done), times) {
  auto image = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  source_.size = image->size();
  source_.read = [image](std::uint64_t off, std::uint8_t* buf, std::size_t len) {
    std::copy_n(image->data() + off, len, buf);
    return true;
  };
}

std::size_t XmodemSender::block_length() const {
  return static_cast<std::size_t>(std::min<std::uint64_t>(kBlockData, source_.size - block_index_ * kBlockData));
}

XmodemSender::~XmodemSender() = default;

void XmodemSender::start() {
  if (state_ != State::Idle) return;
  state_ = State::WaitStart;
  arm(times_.sender_start);
}

void XmodemSender::transmit(std::vector<std::uint8_t> bytes, State then) {
  disarm();
  state_ = State::Sending;
  after_send_ = then;
  link_.send(bytes);
  unsigned gen = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  // Replies count only once everything has left: whatever came in while it
  // was going out was not an answer to it.
  link_.after_sent([this, alive, gen] {
    if (alive.expired() || gen != generation_ || state_ != State::Sending) return;
    state_ = after_send_;
    arm(times_.reply);
  });
}

void XmodemSender::send_block() {
  std::uint8_t buf[kBlockData];
  std::size_t len = block_length();
  if (!source_.read(block_index_ * kBlockData, buf, len)) {
    fail(XmodemOutcome::FileError, true);
    return;
  }
  auto number = static_cast<std::uint8_t>(block_index_ + 1);
  transmit(xmodem_block(number, buf, len), State::WaitReply);
}

void XmodemSender::send_eot() { transmit({EOT}, State::WaitEotReply); }

void XmodemSender::receive(std::uint8_t byte) {
  if (state_ == State::Idle || state_ == State::Done) return;
  if (take_can(byte)) return;
  switch (state_) {
    case State::WaitStart:
      // 'C' (a request for the CRC form) and noise are ignored: only NAK starts.
      if (byte != NAK) return;
      block_index_ = 0;
      if (block_count() == 0)
        send_eot();
      else
        send_block();
      return;
    case State::WaitReply:
      if (byte == ACK) {
        result_.bytes += block_length();
        ++result_.blocks;
        ++block_index_;
        retries_ = 0;
        if (block_index_ >= block_count())
          send_eot();
        else
          send_block();
      } else if (byte == NAK) {
        reply_failed();
      }
      return;
    case State::WaitEotReply:
      if (byte == ACK)
        finish();
      else if (byte == NAK)
        reply_failed();
      return;
    default:
      return;  // bytes arriving while a block goes out are not replies
  }
}

// A NAK or a reply time-out: send the same thing again, within the limit.
void XmodemSender::reply_failed() {
  ++result_.naks;
  if (++retries_ >= times_.retries) {
    fail(XmodemOutcome::TooManyRetries, true);
  } else if (state_ == State::WaitEotReply) {
    send_eot();
  } else {
    send_block();
  }
}

void XmodemSender::on_timeout() {
  switch (state_) {
    case State::WaitStart:
      fail(XmodemOutcome::NoStart, true);
      return;
    case State::WaitReply:
    case State::WaitEotReply:
      reply_failed();
      return;
    default:
      return;
  }
}

void XmodemSender::ended() {
  state_ = State::Done;
  ++generation_;
}

// -------------------------------------------------------------- receiver

XmodemReceiver::XmodemReceiver(mach::Clock& clock, XmodemLink link, Writer write, XmodemDone done, XmodemTimes times)
    : XmodemSide(clock, std::move(link), std::move(done), times), write_(std::move(write)) {}

XmodemReceiver::~XmodemReceiver() = default;

void XmodemReceiver::start() {
  if (state_ != State::Idle) return;
  state_ = State::WaitFirst;
  arm(times_.first_nak);
}

void XmodemReceiver::nak() {
  ++result_.naks;
  link_.send({NAK});
}

void XmodemReceiver::receive(std::uint8_t byte) {
  switch (state_) {
    case State::WaitFirst:
    case State::WaitBlock:
      if (take_can(byte)) return;
      if (byte == SOH) {
        tail_cans_ = 0;
        block_.assign(1, SOH);
        state_ = State::InBlock;
        arm(times_.quiet);
      } else if (byte == EOT) {
        if (times_.settle > 0) {
          state_ = State::EotSettle;
          arm(times_.settle);
        } else {
          take_eot();
        }
      } else {
        tail_cans_ = 0;
        // Before the sender has started, stray bytes are line noise; once it
        // has, anything but a block start means a damaged block: wait for
        // the line to go quiet and ask again.
        if (state_ == State::WaitBlock) bad_block();
      }
      return;
    case State::InBlock:
      block_.push_back(byte);
      if (block_.size() < kBlockSize) {
        arm(times_.quiet);
      } else if (times_.settle > 0) {
        state_ = State::BlockSettle;
        arm(times_.settle);
      } else {
        take_block();
      }
      return;
    case State::BlockSettle:  // more bytes than a block: one was doubled on the way
    case State::EotSettle:    // an EOT with more to come: the SOH before it was lost
    case State::Purge:
      tail_cans_ = byte == CAN ? tail_cans_ + 1 : 0;
      bad_block();
      return;
    default:
      return;
  }
}

void XmodemReceiver::take_eot() {
  disarm();
  link_.send({ACK});
  finish();
}

void XmodemReceiver::take_block() {
  disarm();
  std::uint8_t number = block_[1];
  bool good = block_[2] == static_cast<std::uint8_t>(255 - number);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kBlockData; ++i) sum = static_cast<std::uint8_t>(sum + block_[3 + i]);
  good = good && sum == block_[kBlockSize - 1];
  if (!good) {
    bad_block();
    return;
  }
  if (any_block_ && number == static_cast<std::uint8_t>(expected_ - 1)) {
    // Our ACK was lost: acknowledge again, keep what was written.
    ++result_.repeats;
    link_.send({ACK});
    state_ = State::WaitBlock;
    arm(times_.between_blocks);
    return;
  }
  if (number != expected_) {
    bad_block();
    return;
  }
  if (!write_ || !write_(block_.data() + 3, kBlockData)) {
    fail(XmodemOutcome::FileError, true);
    return;
  }
  any_block_ = true;
  ++expected_;
  failures_ = 0;
  ++result_.blocks;
  result_.bytes += kBlockData;
  link_.send({ACK});
  state_ = State::WaitBlock;
  arm(times_.between_blocks);
}

void XmodemReceiver::bad_block() {
  // The NAK goes out once the line has been quiet, so that the rest of a
  // damaged block is not taken for the next one.
  state_ = State::Purge;
  arm(times_.quiet);
}

void XmodemReceiver::on_timeout() {
  switch (state_) {
    case State::WaitFirst:
      if (start_tries_ >= times_.start_tries) {
        fail(XmodemOutcome::NoStart, true);
        return;
      }
      ++start_tries_;
      nak();
      arm(times_.nak_interval);
      return;
    case State::BlockSettle:
      take_block();
      return;
    case State::EotSettle:
      take_eot();
      return;
    case State::Purge:
      // A sender that gives up right after a block sends its CANs at once;
      // a damaged block that merely ends in two CAN bytes is rarer by far.
      if (tail_cans_ >= 2) {
        fail(XmodemOutcome::PeerCancelled, false);
        return;
      }
      [[fallthrough]];
    case State::WaitBlock:
    case State::InBlock:
      if (++failures_ >= times_.retries) {
        fail(XmodemOutcome::TooManyRetries, true);
        return;
      }
      nak();
      state_ = State::WaitBlock;
      arm(times_.between_blocks);
      return;
    default:
      return;
  }
}

}  // namespace host
