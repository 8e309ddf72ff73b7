// A PC running WEXLINK's receive path with a scripted far end on COM1, for
// the XMODEM engine's and the transfer commands' tests, fuzz targets and
// benchmarks. Header only; needs no test framework.
//
// The far end sees each byte the PC's UART sends (with its time) and can
// put bytes on the line towards the PC, back to back at the PC's current
// rate. XSender and XReceiver are plain XMODEM peers (checksum form,
// 128-byte blocks) with hooks to damage, repeat or replace what they send.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "machine/pc/pc_machine.h"
#include "machine/pc/timer_tick.h"
#include "terminal/console.h"
#include "terminal/rxbuffer.h"
#include "terminal/settings.h"
#include "terminal/uart8250.h"
#include "terminal/windows.h"
// dos.h last: it replaces exit().
#include "platform/dos.h"
#include "tests/support/transfer_data.h"

namespace xmtest {

using testsupport::pattern;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kSub = 0x1A, kEsc = 0x1B;

// Time of timer tick k since power-on, plus a millisecond: an instant well
// inside the tick period, where ticker reads k.
inline mach::ns_t at_tick(int k) {
  return mach::TimerTick::tick_offset(static_cast<std::uint64_t>(k)) + mach::kNsPerMs;
}

// Program side: the line brought up at divisor by WEXLINK's own start-up
// step (hookport), then a cleared screen with the status line.
inline void hook_line(word divisor) {
  wexlink::iop1.base = 0x3F8;
  wexlink::iop1.vector = 0x0C;
  wexlink::bauddiv = static_cast<short>(divisor);
  wexlink::xfrbauddiv = divisor;
  wexlink::hookport();
  wexlink::clrscr();
  wexlink::whichwindow = 0;
  wexlink::normalstatus();
}

// Program side: puts the status cursor after a prompt, as the transfer
// commands leave it, so that the engine's byte count follows it.
inline void status_prompt(const char* text) {
  wexlink::usestatuswindow();
  wexlink::gotoxy(1, 1);
  wexlink::clreol();
  wexlink::cputs(text);
  wexlink::useterminalwindow();
}

// One block as it goes on the line.
inline Bytes block(std::uint8_t number, const std::string& data) {
  Bytes b{kSoh, number, static_cast<std::uint8_t>(255 - number)};
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 128; ++i) {
    std::uint8_t d = i < data.size() ? static_cast<std::uint8_t>(data[i]) : kSub;
    b.push_back(d);
    sum = static_cast<std::uint8_t>(sum + d);
  }
  b.push_back(sum);
  return b;
}

// The data of a file as the receiving side stores it: padded with SUB to whole blocks.
inline std::string padded(const std::string& data) {
  std::string p = data;
  if (p.size() % 128) p.append(128 - p.size() % 128, static_cast<char>(kSub));
  return p;
}

// The far end of COM1.
class LinePeer {
 public:
  explicit LinePeer(mach::PcMachine& m) : m_(m) {
    m_.com1.set_tx_sink([this](std::uint8_t b, const mach::LineFormat& f) {
      got.push_back(b);
      got_at.push_back(m_.clock.now());
      got_bps.push_back(f.bits_per_second);
      if (on_byte) on_byte(b);
    });
  }
  ~LinePeer() {
    m_.com1.set_tx_sink(nullptr);
    if (pending_) m_.clock.cancel(event_);
  }
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // Queues bytes behind those already queued; the first starts no earlier than at.
  void send_at(mach::ns_t at, const Bytes& bytes) {
    for (auto b : bytes) queue_.push_back({at, b});
    pump();
  }
  void send(const Bytes& bytes, mach::ns_t delay = 0) { send_at(m_.clock.now() + delay, bytes); }
  // Drops what is queued and not yet on the line.
  void drop_queued() {
    std::deque<Out> keep;
    if (pending_ && !queue_.empty()) keep.push_back(queue_.front());
    queue_.swap(keep);
  }
  bool idle() const { return queue_.empty(); }
  // What the PC sent since the last take_got().
  Bytes take_got() {
    Bytes g(got.begin() + static_cast<std::ptrdiff_t>(taken_), got.end());
    taken_ = got.size();
    return g;
  }

  Bytes got;                       // every byte the PC sent
  std::vector<mach::ns_t> got_at;  // when each had left the PC's UART
  std::vector<double> got_bps;     // the rate each was sent at
  std::function<void(std::uint8_t)> on_byte;

 private:
  struct Out {
    mach::ns_t at;
    std::uint8_t b;
  };
  // A byte starts on the line when both it is due and the line is free; it
  // goes in the PC's format of that moment and arrives one frame later.
  void pump() {
    if (pending_ || queue_.empty()) return;
    mach::ns_t start = std::max({queue_.front().at, line_free_, m_.clock.now()});
    pending_ = true;
    if (start > m_.clock.now()) {
      event_ = m_.clock.schedule_at(start, [this] { start_byte(); });
    } else {
      start_byte();
    }
  }
  void start_byte() {
    format_ = m_.com1.format();
    line_free_ = m_.clock.now() + format_.frame_time();
    event_ = m_.clock.schedule_at(line_free_, [this] { arrive(); });
  }
  void arrive() {
    pending_ = false;
    std::uint8_t b = queue_.front().b;
    queue_.pop_front();
    m_.com1.receive(b, format_);
    pump();
  }

  mach::PcMachine& m_;
  std::deque<Out> queue_;
  mach::ns_t line_free_ = 0;
  mach::LineFormat format_;  // of the byte on the line
  bool pending_ = false;
  mach::Clock::EventId event_ = 0;
  std::size_t taken_ = 0;
};

// A far-end XMODEM sender: a block for each NAK, the next one for each ACK,
// EOT after the last block.
class XSender {
 public:
  XSender(LinePeer& peer, std::string data) : peer_(peer), data_(std::move(data)) {
    nblocks_ = static_cast<int>((data_.size() + 127) / 128);
    peer_.on_byte = [this](std::uint8_t b) { take(b); };
  }

  // May change a block before it goes out (block index from 0, attempt from 0).
  std::function<void(int index, int attempt, Bytes& frame)> tamper;
  // Block indexes whose first ACK the sender takes as lost: it sends the block again.
  std::function<bool(int index)> lose_ack;
  // Pause before each answer.
  mach::ns_t turnaround = 0;

  bool done = false;  // the EOT was acknowledged
  int naks = 0, acks = 0, cans = 0;

 private:
  void take(std::uint8_t b) {
    if (done) return;
    if (b == kCan) {
      ++cans;
      return;
    }
    if (b == kNak) {
      ++naks;
      send_current();
    } else if (b == kAck) {
      ++acks;
      if (eot_sent_) {
        done = true;
        return;
      }
      if (index_ < nblocks_ && lose_ack && !lost_.count(index_) && lose_ack(index_)) {
        lost_.insert(index_);
        send_current();
        return;
      }
      if (index_ < nblocks_) ++index_;
      attempt_ = 0;
      send_current();
    }
  }
  void send_current() {
    if (index_ >= nblocks_) {
      eot_sent_ = true;
      peer_.send({kEot}, turnaround);
      return;
    }
    Bytes f = block(static_cast<std::uint8_t>(index_ + 1), data_.substr(static_cast<std::size_t>(index_) * 128, 128));
    if (tamper) tamper(index_, attempt_, f);
    ++attempt_;
    peer_.send(f, turnaround);
  }

  LinePeer& peer_;
  std::string data_;
  int nblocks_ = 0;
  int index_ = 0;
  int attempt_ = 0;
  bool eot_sent_ = false;
  std::set<int> lost_;
};

// A far-end XMODEM receiver: NAK to start, then ACK for each good block in
// sequence and NAK for anything else, ACK for the EOT.
class XReceiver {
 public:
  explicit XReceiver(LinePeer& peer) : peer_(peer) {
    peer_.on_byte = [this](std::uint8_t b) { take(b); };
  }

  // Sends the first NAK at time t.
  void start_at(mach::ns_t t) { peer_.send_at(t, {kNak}); }

  // Replaces the answer to block n (from 0, counting every block received);
  // by default a good block in sequence is answered with ACK, others with NAK.
  std::function<Bytes(int n, const Bytes& frame, bool good)> reply;
  // Replaces the answer to the EOT (default ACK).
  std::function<Bytes(int eots)> eot_reply;
  mach::ns_t turnaround = 0;

  std::vector<Bytes> frames;  // every block received, whole
  std::string data;           // data of the blocks accepted
  int eots = 0, cans = 0;
  bool done = false;  // the EOT was answered with ACK

 private:
  void take(std::uint8_t b) {
    if (cur_.empty()) {
      if (b == kEot) {
        ++eots;
        Bytes r = eot_reply ? eot_reply(eots) : Bytes{kAck};
        if (!r.empty() && r.back() == kAck) done = true;
        peer_.send(r, turnaround);
        return;
      }
      if (b == kCan) {
        ++cans;
        return;
      }
      if (b != kSoh) return;
    }
    cur_.push_back(b);
    if (cur_.size() < 132) return;
    Bytes f;
    f.swap(cur_);
    frames.push_back(f);
    std::uint8_t sum = 0;
    for (int i = 3; i < 131; ++i) sum = static_cast<std::uint8_t>(sum + f[static_cast<std::size_t>(i)]);
    bool good = f[2] == static_cast<std::uint8_t>(255 - f[1]) && f[131] == sum && f[1] == expected_;
    int n = static_cast<int>(frames.size()) - 1;
    Bytes r = reply ? reply(n, f, good) : Bytes{good ? kAck : kNak};
    if (good && !r.empty() && r.back() == kAck) {
      data.append(f.begin() + 3, f.begin() + 131);
      expected_ = static_cast<std::uint8_t>(expected_ + 1);
    }
    peer_.send(r, turnaround);
  }

  LinePeer& peer_;
  Bytes cur_;
  std::uint8_t expected_ = 1;
};

// A PC with the far end attached, running program code with the line up.
class Rig {
 public:
  explicit Rig(mach::PcOptions o = {}) : m(o), peer(m) {}

  // Runs body as a WEXLINK program with the line up at divisor.
  void run(const std::function<void()>& body, word divisor = 1) {
    m.run_program(
        [&](int, char**) {
          hook_line(divisor);
          body();
          return 0;
        },
        {"WEXLINK.EXE"});
  }
  // A key pressed at time t.
  void key_at(mach::ns_t t, std::uint8_t ch, std::uint8_t scan) {
    m.clock.schedule_at(t, [this, ch, scan] { m.keyboard.push(ch, scan); });
  }
  void esc_at(mach::ns_t t) { key_at(t, kEsc, 0x01); }
  // The terminal window's first row and the status line as text.
  std::string marks() const { return trimmed(m.screen.row_text(1)); }
  std::string status() const { return trimmed(m.screen.row_text(25)); }

  static std::string trimmed(std::string r) {
    while (!r.empty() && (r.back() == ' ' || r.back() == '\0')) r.pop_back();
    return r;
  }

  mach::PcMachine m;
  LinePeer peer;
};

}  // namespace xmtest
