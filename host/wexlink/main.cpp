// wexlink: the terminal a user runs on Linux. Boots the emulated PC, attaches
// COM1 to a line (the simulated Wexmoor board, a tty, a pty, TCP), runs
// WEXLINK with the arguments given, draws the emulated screen on the real
// terminal and feeds it the real keyboard. With --program=FILE a DOS program
// file (WEXLINK.COM of the DOS build, or any other) runs on the PC's CPU core
// in its place, with the same line, script, screen and exit codes; what it
// writes to its DOS standard output reaches the runner's standard output as
// the built-in WEXLINK's printf does.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/term/key_decoder.h"
#include "host/lib/line/line_spec.h"
#include "host/lib/debug/run_debug.h"
#include "host/lib/run/program_files.h"
#include "host/lib/run/realtime.h"
#include "host/lib/run/runner_frame.h"
#include "host/lib/run/run_stop.h"
#include "host/lib/script/script.h"
#include "host/lib/line/serial_bridge.h"
#include "host/lib/line/session_log.h"
#include "host/lib/term/terminal_screen.h"
#include "host/lib/sim/board_autorate.h"
#include "host/lib/sim/wexmoor_board.h"
#include "host/wexlink/options.h"
#include "host/wexlink/settings_notice.h"
#include "machine/dos/dos_loader.h"
#include "machine/core/error.h"
#include "machine/pc/pc_machine.h"
#include "terminal/wexlink.h"

namespace {

using wexlink_runner::Options;

constexpr const char* kProgramPath = "C:\\WEXLINK\\WEXLINK.EXE";
// How long WEXLINK may run on after the last step of a script.
constexpr mach::ns_t kScriptLinger = 60 * mach::kNsPerSec;
// How often the screen is drawn while the machine is busy, in wall time.
constexpr mach::ns_t kRenderInterval = 30 * mach::kNsPerMs;
// In virtual time the screen is drawn this often on the machine's clock.
constexpr mach::ns_t kVirtualRenderInterval = 20 * mach::kNsPerMs;

const host::LineWords kLineWords = {"wexlink", "the line is the pseudo-terminal ",
                                    "the line waits for a connection on "};

using host::CannotStart;

// Where the program's own standard output goes while the real terminal shows
// the emulated screen: a file, played back once the terminal is restored.
class HeldOutput {
 public:
  bool hold() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    if (!file_ || saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) return false;
    return true;
  }
  int terminal_fd() const { return saved_; }
  void release() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (!file_) return;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) std::fwrite(buf, 1, n, stdout);
    std::fflush(stdout);
    std::fclose(file_);
    file_ = nullptr;
  }
  ~HeldOutput() { release(); }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// The runner's own executable.
std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

mach::PcOptions machine_options(const Options& o) {
  mach::PcOptions pc;
  pc.ident = o.ident;
  pc.ident_fails = o.ident_fails;
  pc.time_limit = o.time_limit;
  return pc;
}

// One run of WEXLINK, in the order it happens.
class Run {
 public:
  explicit Run(const Options& o) : o_(o), pc_(machine_options(o)), loop_(pc_.clock.now()) {
    loop_.set_clock(&pc_.clock);
  }
  ~Run() {
    if (dump_) std::fclose(dump_);
  }

  // The start-up steps, in order (host/lib/run/runner_frame.h).
  void start() {
    check_options();
    open_line();
    open_terminal();
  }

  // WEXLINK (or the program file) and the end; the exit code.
  int run() {
    start_machine();
    const int code = run_program();
    end();
    return code;
  }

  // A run that did not start leaves no log file it made.
  void abandon() { log_.abandon(); }

 private:
  // Everything the options name that must be usable before WEXLINK starts:
  // the session log, the script, the screen dump's file, the line's form.
  void check_options() {
    std::string error;
    if (!o_.log.empty() && !log_.open(o_.log, o_.log_sent, &error)) throw CannotStart{error};
    if (!o_.script.empty() && !host::load_script(o_.script, &steps_, &error)) throw CannotStart{error, true};
    if (!o_.dump.empty()) {
      dump_ = std::fopen(o_.dump.c_str(), "wb");
      if (!dump_) throw CannotStart{"cannot write the screen to " + o_.dump + ": " + std::strerror(errno)};
    }
    line_ = o_.line;
    if (!debug_.open(pc_, &error)) throw CannotStart{error};
    virtual_time_ = line_.simulated() && !o_.script.empty();
    pc_.dos->set_strict(o_.dos_strict);
    pc_.set_idle_skip(o_.idle_skip);
    pc_.dos->drive().set_root(o_.dos_root);
    host::split_program_word(o_.program, &program_file_, &program_tail_);
    if (!program_file_.empty()) {
      if (!pc_.dos->drive().check_root(&error)) throw CannotStart{"--dos-root=" + o_.dos_root + ": " + error};
      host::check_program_file_or_stop(program_file_);
    }
  }

  void open_line() {
    if (line_.kind == host::LineKind::Board) {
      mach::LineFormat link;
      if (o_.board_rate > 0) link.bits_per_second = o_.board_rate;
      try {
        board_ = std::make_unique<host::WexmoorBoard>(pc_.clock, o_.board_dir, link);
      } catch (const std::exception& e) {
        throw CannotStart{e.what()};
      }
      // --board-rate=auto: the board at the rate WEXLINK sets up.
      if (o_.board_rate <= 0) auto_rate_ = std::make_unique<host::BoardAutoRate>(pc_.clock, pc_.com1, *board_);
      // The board's bytes, transfers included, are logged as a real line's.
      host::WexmoorBoard* b = board_.get();
      pc_.com1.set_tx_sink([this, b](std::uint8_t byte, const mach::LineFormat& f) {
        log_.sent(byte);
        if (auto_rate_) auto_rate_->pc_sends();
        b->receive(byte, f);
      });
      board_->set_sender([this](std::uint8_t byte, const mach::LineFormat& f) {
        log_.received(&byte, 1);
        pc_.com1.receive(byte, f);
      });
      return;
    }
    std::string error;
    bridge_ = host::open_line(line_, kLineWords, {o_.lock, log_.is_open() ? &log_ : nullptr}, pc_.clock, pc_.com1,
                              loop_, &error);
    if (!bridge_) throw CannotStart{error};
  }

  // The real terminal: the emulated screen on it and its keyboard, unless headless.
  void open_terminal() {
    if (!o_.headless) {
      if (!isatty(STDIN_FILENO))
        throw CannotStart{"standard input is not a terminal (use --headless to run without one)"};
      // Before the screen hides standard error: settings WEXLINK will miss.
      const std::string missing = wexlink_runner::settings_notice(o_, self_path());
      if (!missing.empty()) host::runner_says("wexlink", missing);
      int out_fd = -1;
      if (isatty(STDOUT_FILENO)) {
        if (!held_.hold()) throw CannotStart{std::string("cannot set aside standard output: ") + std::strerror(errno)};
        out_fd = held_.terminal_fd();
      } else {
        out_fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
      }
      screen_ = std::make_unique<host::TerminalScreen>(STDIN_FILENO, out_fd < 0 ? STDOUT_FILENO : out_fd);
      std::string error;
      if (out_fd < 0 || !screen_->start(&error)) {
        held_.release();
        throw CannotStart{out_fd < 0 ? "no terminal to draw on (use --headless)" : error};
      }
      // The line's address would be hidden behind the emulated screen: show it there a while.
      if (bridge_ && !bridge_->where().empty())
        screen_->notice((line_.kind == host::LineKind::Pty ? " line: " : " line waits on ") + bridge_->where(), 10.0);
      if (!virtual_time_) read_keyboard();
    }
    // A line that goes away or comes back is told once: on row 25 for a few
    // seconds, over the program's own status line, or on standard error.
    host::TerminalScreen* shown = screen_.get();
    auto tell = [shown](const std::string& text) {
      if (shown)
        shown->notice(" " + text, 5.0);
      else
        host::runner_says("wexlink", text);
    };
    if (bridge_) bridge_->set_notice(tell);
    log_.set_notice(tell);
    pc_.dos->notice = tell;
  }

  // The machine's clock in virtual or real time, the screen drawn now and
  // then, the script and the board started.
  void start_machine() {
    if (virtual_time_) {
      if (screen_) {
        draw_tick_ = [this] {
          draw();
          pc_.clock.schedule_in(kVirtualRenderInterval, draw_tick_);
        };
        pc_.clock.schedule_in(kVirtualRenderInterval, draw_tick_);
      }
    } else {
      // The time limit is one of virtual time: a run in real time lasts as long as its user.
      pc_.set_time_limit(mach::kNever);
      pc_.set_realtime(&loop_);
      loop_.set_before_wait([this](mach::ns_t deadline) {
        mach::ns_t now = loop_.real_now();
        // While idle, draw at once; while busy, now and then.
        if (deadline > now + mach::kNsPerMs || now - last_draw_ >= kRenderInterval) {
          draw();
          last_draw_ = now;
        }
      });
    }
    if (!o_.script.empty()) {
      player_ = std::make_unique<host::ScriptPlayer>(
          pc_.clock, target_, steps_, o_.script == "-" ? "stdin" : o_.script,
          host::ScriptPlayer::Settings{kScriptLinger, "WEXLINK", host::ScriptPlayer::kExpectPoll});
      player_->start();
    }
    if (auto_rate_)
      auto_rate_->start();
    else if (board_)
      board_->start();
  }

  // WEXLINK itself (or the program file), until it ends or the run is
  // stopped; its exit code or the runner's.
  int run_program() {
    std::vector<std::string> args{kProgramPath};
    args.insert(args.end(), o_.program_args.begin(), o_.program_args.end());
    host::RunOutcome out = host::run_guarded(
        "PC",
        [&] {
          if (program_file_.empty()) return pc_.run_program(wexlink::main, args).code;
          core_ = host::make_cpu_core(pc_, o_.cpu);
          // The board stood still while gdb held it: real time goes on from there.
          debug_.set_on_resume([this] {
            if (!virtual_time_) loop_.sync(pc_.clock.now());
          });
          debug_.attach_core(*core_);
          pc_.console_out = [this](std::uint8_t c) { stdout_.put(c); };
          std::vector<std::string> tail;
          if (!program_tail_.empty()) tail.push_back(program_tail_);
          tail.insert(tail.end(), o_.program_args.begin(), o_.program_args.end());
          return host::run_program_file(pc_, *pc_.dos, *core_, program_file_, tail).code;
        },
        [this] { return debug_.last_events(); });
    message_ = out.message;
    return out.code;
  }

  // The terminal and the line as found, WEXLINK's own output, the message, the dump.
  void end() {
    debug_.close();
    pc_.set_realtime(nullptr);
    if (screen_) {
      draw();
      screen_->stop();
    }
    if (bridge_) bridge_->close();
    stdout_.finish();
    held_.release();
    if (!message_.empty()) host::runner_says("wexlink", message_);
    tell_overruns();
    if (dump_) {
      std::string text = host::screen_dump(pc_.screen);
      bool ok = std::fwrite(text.data(), 1, text.size(), dump_) == text.size();
      ok = std::fclose(dump_) == 0 && ok;
      dump_ = nullptr;
      if (!ok) host::runner_says("wexlink", "cannot write the screen to " + o_.dump + ": " + std::strerror(errno));
    }
  }

  void read_keyboard() {
    keys_.emplace(pc_.clock, [this](mach::PcKey k) { pc_.keyboard.push(k); });
    loop_.add_fd(STDIN_FILENO, POLLIN, [this](short) {
      std::uint8_t buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (n <= 0) throw host::RunStop{host::kExitGone, "the terminal went away"};
      keys_->feed(buf, static_cast<std::size_t>(n));
    });
  }
  void draw() {
    if (screen_) screen_->render(pc_.screen, pc_.crtc, pc_.bells());
  }
  // Received bytes the program never saw (each came in before it had read
  // the one before), told once at the end: in real time, a sign that the
  // program or the host does not keep up with the line.
  void tell_overruns() const {
    std::uint64_t lost = pc_.com1.overruns();
    if (lost == 0) return;
    std::fprintf(stderr, "wexlink: the emulated %s lost %llu received byte%s to overruns (%s)\n",
                 pc_.com1.device_name().c_str(), static_cast<unsigned long long>(lost), lost == 1 ? "" : "s",
                 virtual_time_ ? "the program did not read them in time" : "the program or the host did not keep up");
  }

  const Options& o_;
  mach::PcMachine pc_;
  host::RealtimeLoop loop_;
  host::LineSpec line_;
  bool virtual_time_ = false;
  std::vector<host::ScriptStep> steps_;
  std::FILE* dump_ = nullptr;
  host::SessionLog log_;
  std::unique_ptr<host::WexmoorBoard> board_;
  std::unique_ptr<host::BoardAutoRate> auto_rate_;  // on board_ and the PC's COM1
  std::unique_ptr<host::SerialBridge> bridge_;
  HeldOutput held_;
  std::unique_ptr<host::TerminalScreen> screen_;
  std::optional<host::ClockedKeyDecoder> keys_;
  std::function<void()> draw_tick_;
  mach::ns_t last_draw_ = 0;
  host::ScreenTarget target_{pc_.keyboard, pc_.screen};
  std::unique_ptr<host::ScriptPlayer> player_;
  std::unique_ptr<mach::CpuCore> core_;        // within the machine's lifetime
  host::RunDebug debug_{o_.debug, "wexlink"};  // within the core's
  host::DosStdout stdout_;
  std::string message_;
  std::string program_file_, program_tail_;  // --program's file and command tail
};

}  // namespace

int main(int argc, char** argv) {
  return host::runner_main<Options, Run>("wexlink", argc, argv, wexlink_runner::parse_options,
                                         wexlink_runner::usage_text);
}
