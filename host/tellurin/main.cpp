// tellurin: the Tellurin board simulator. Boots an emulated board and runs
// the programs named on the command line one after the other in it
// (`tellurin telsvc teldemo`), so that a resident program stays in memory
// for the next. A program is one of the native programs or a DOS program
// file (`tellurin build-dos/TELSVC.COM teldemo`), which runs on the board's
// CPU core; native and binary programs mix in one board. The board's console goes to standard output; how each
// program ended goes to standard error; the exit code is the last
// program's.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardservice/telsvc.h"
#include "example/teldemo.h"
#include "host/lib/sim/board_xmodem.h"
#include "host/lib/term/key_decoder.h"
#include "host/lib/debug/run_debug.h"
#include "host/lib/run/program_files.h"
#include "host/lib/run/realtime.h"
#include "host/lib/run/runner_frame.h"
#include "host/lib/run/run_stop.h"
#include "host/lib/script/script.h"
#include "host/lib/line/serial_bridge.h"
#include "host/lib/line/session_log.h"
#include "host/lib/term/terminal_mode.h"
#include "host/tellurin/keyscript.h"
#include "host/tellurin/options.h"
#include "machine/dos/dos_loader.h"
#include "machine/core/error.h"
#include "machine/tellurin/tellurin_machine.h"

namespace {

constexpr int kExitLeft = 130;            // the user left a live run with Ctrl-]
constexpr std::uint8_t kLeaveKey = 0x1D;  // Ctrl-]

const host::LineWords kLineWords = {"tellurin", "COM2 is on ", "COM2 waits for a connection on "};

// One program to run: a native one, or a DOS program file (entry empty).
struct Program {
  std::string name;  // in messages: telsvc, teldemo, or the file's name in capitals
  std::string dos_path;
  mach::ProgramEntry entry;
  std::string file;  // the program file's path
  std::string tail;  // its command tail
};

// The native programs by name, in any case.
std::optional<Program> find_native(const std::string& given) {
  static const Program table[] = {
      {"telsvc", "C:\\TELSVC.EXE", telsvc::main, "", ""},
      {"teldemo", "C:\\TELDEMO.EXE", teldemo::main, "", ""},
  };
  std::string n;
  for (char c : given) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Program& p : table)
    if (n == p.name) return p;
  return std::nullopt;
}

bool read_all(std::FILE* f, std::string* out) {
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  return !std::ferror(f);
}

// How the runner tells of a COM2 line or log that went away or came back.
void tell_com2(const std::string& text) { std::fprintf(stderr, "\r\ntellurin: COM2: %s\r\n", text.c_str()); }

void report(const Program& p, const mach::RunResult& r) {
  if (r.resident) {
    std::fprintf(stderr, "tellurin: %s: resident, %u paragraphs (%u bytes), exit code %d\n", p.name.c_str(),
                 static_cast<unsigned>(r.paragraphs), static_cast<unsigned>(r.paragraphs) * 16u, r.code);
  } else {
    std::fprintf(stderr, "tellurin: %s: ended with exit code %d\n", p.name.c_str(), r.code);
  }
}

using host::CannotStart;

mach::TellurinOptions machine_options(const tellurin::Options& opt, bool realtime) {
  mach::TellurinOptions to;
  to.ident = opt.ident;
  to.ident_fails = opt.ident_fails;
  to.time_limit = realtime ? mach::kNever : opt.time_limit;
  return to;
}

// One run of the named programs on one board, in the order it happens.
class Run {
 public:
  // Without a script, a terminal on standard input is the live keyboard.
  explicit Run(const tellurin::Options& opt)
      : opt_(opt),
        live_keyboard_(opt.script.empty() && isatty(STDIN_FILENO)),
        realtime_(live_keyboard_ || !opt.line.simulated()),
        m_(machine_options(opt, realtime_)),
        loop_(m_.clock.now()),
        to_board_(m_.clock, m_.serial1.format()) {
    loop_.set_clock(&m_.clock);
  }

  // The start-up steps, in order (host/lib/run/runner_frame.h).
  void start() {
    check_options();
    start_machine();
    open_line();
    open_keyboard();
  }

  // The programs and the end; the exit code.
  int run() {
    const int code = run_programs();
    end();
    return code;
  }

  // A run that did not start leaves no log file it made.
  void abandon() {
    end();
    log_.abandon();
  }

 private:
  // The programs named (every program file one that can be loaded), and
  // the keys' script read, before the board starts.
  void check_options() {
    std::string log_error;
    if (!opt_.log.empty() && !log_.open(opt_.log, opt_.log_sent, &log_error)) throw CannotStart{log_error};
    log_.set_notice(tell_com2);
    m_.dos->set_strict(opt_.dos_strict);
    m_.set_idle_skip(opt_.idle_skip);
    m_.dos->notice = [](const std::string& text) { host::runner_says("tellurin", text); };
    m_.dos->drive().set_root(opt_.dos_root);
    for (const std::string& word : opt_.programs) {
      std::string name, tail;
      host::split_program_word(word, &name, &tail);
      std::optional<Program> p = find_native(name);
      if (!p && !host::is_program_file_name(name))
        throw CannotStart{name + ": no such program (telsvc, teldemo, or a DOS program file ending in .COM or .EXE)"};
      if (!p) p = Program{host::program_file_title(name), "", nullptr, name, ""};
      p->tail = tail;
      programs_.push_back(*p);
    }
    // The CPU core runs the program files (and native code that calls into
    // them); their drive C: must be there, then every file one that can be
    // loaded.
    for (const Program& p : programs_) {
      if (p.file.empty()) continue;
      if (!core_) {
        try {
          core_ = host::make_cpu_core(m_, opt_.cpu);
        } catch (const mach::MachineError& e) {
          throw CannotStart{e.what(), false, host::kExitMachineError};  // no CPU library
        }
        std::string root_error;
        if (!m_.dos->drive().check_root(&root_error))
          throw CannotStart{"--dos-root=" + opt_.dos_root + ": " + root_error};
      }
      host::check_program_file_or_stop(p.file);
    }
    std::string debug_error;
    if (!debug_.open(m_, &debug_error)) throw CannotStart{debug_error};
    // The board stood still while gdb held it: real time goes on from there.
    debug_.set_on_resume([this] {
      if (realtime_) loop_.sync(m_.clock.now());
    });
    debug_.set_kill_code(kExitLeft);
    if (core_) debug_.attach_core(*core_);
    tellurin::ConsoleTarget::Hooks hooks;
    hooks.push_key = [this](mach::PcKey k) { m_.keyboard.push(k); };
    if (opt_.line.simulated()) hooks.peer_send = [this](const std::string& text) { to_board_.send(text); };
    hooks.set_pin = [this](const tellurin::PinSetting& pin) { tellurin::apply(m_, pin); };
    hooks.set_adc = [this](const tellurin::AdcSetting& adc) { tellurin::apply(m_, adc); };
    target_ = std::make_unique<tellurin::ConsoleTarget>(hooks);
    if (opt_.script.empty()) return;
    std::string error;
    if (!host::load_script(opt_.script, &steps_, &error, target_->commands())) throw CannotStart{error, true};
  }

  void start_machine() {
    for (const tellurin::AdcSetting& in : opt_.adc) tellurin::apply(m_, in);
    for (const tellurin::PinSetting& pin : opt_.pio) tellurin::apply(m_, pin);
  }

  // COM2: a real line, or the simulated peer, which talks in whatever the
  // board's port is set to. The peer's bytes are logged as a real line's.
  void open_line() {
    to_board_.set_sink([this](std::uint8_t b, const mach::LineFormat& f) {
      log_.received(&b, 1);
      m_.serial1.receive(b, f);
    });
    if (!opt_.line.simulated()) {
      std::string error;
      bridge_ = host::open_line(opt_.line, kLineWords, {opt_.lock, log_.is_open() ? &log_ : nullptr}, m_.clock,
                                m_.serial1, loop_, &error);
      if (!bridge_) throw CannotStart{error};
      bridge_->set_notice(tell_com2);
      return;
    }
    m_.serial1.set_format_listener([this](const mach::LineFormat& f) { to_board_.set_format(f); });
    bool echo = opt_.line.kind == host::LineKind::Echo;
    m_.serial1.set_tx_sink([this, echo](std::uint8_t b, const mach::LineFormat&) {
      log_.sent(b);
      if (echo) to_board_.send(b);
    });
  }

  // The keys: the script, standard input's bytes, or the live keyboard.
  void open_keyboard() {
    if (opt_.script.empty() && !live_keyboard_) {
      std::string keys;
      read_all(stdin, &keys);
      steps_ = host::key_steps(keys, static_cast<mach::ns_t>(opt_.key_interval_ms * mach::kNsPerMs));
    }
    player_ = std::make_unique<host::ScriptPlayer>(
        m_.clock, *target_, steps_, opt_.script == "-" ? "stdin" : opt_.script, host::ScriptPlayer::Settings{});
    m_.console_listener = [this](std::uint8_t c) {
      std::fputc(c, stdout);
      if (realtime_) std::fflush(stdout);
      console_open_line_ = c != '\n';
      target_->console(c);
      player_->changed();
    };
    if (!realtime_) return;
    loop_.sync(m_.clock.now());
    loop_.set_before_wait([](mach::ns_t) { std::fflush(stdout); });
    if (live_keyboard_) read_keyboard();
    m_.set_realtime(&loop_);
  }

  // The programs in order; the last one's exit code, or the runner's.
  int run_programs() {
    player_->start();
    int last = 0;
    for (const Program& p : programs_) {
      std::fflush(stdout);
      mach::RunResult r;
      const host::RunOutcome out = host::run_guarded(
          "board",
          [&] {
            std::vector<std::string> args = {p.dos_path};
            for (const std::string& w : host::tail_words(p.tail)) args.push_back(w);
            r = p.entry ? m_.run_program(p.entry, args)
                        : host::run_program_file(
                              m_, *m_.dos, *core_, p.file,
                              p.tail.empty() ? std::vector<std::string>{} : std::vector<std::string>{p.tail});
            return r.code;
          },
          [this] { return debug_.last_events(); });
      std::fflush(stdout);
      if (!out.message.empty()) {
        // On a line of its own after the console's; the CPU core's and the
        // loader's messages name the program file themselves.
        const std::string who = out.names_file || host::names_program(out.message, p.name) ? "" : p.name + ": ";
        if (console_open_line_) std::fputc('\n', stderr);
        host::runner_says("tellurin", who + out.message);
        return out.code;
      }
      report(p, r);
      last = r.code;
    }
    return last;
  }

  void end() {
    debug_.close();
    m_.set_realtime(nullptr);
    keyboard_.restore();
    if (bridge_) bridge_->close();
  }

  // The real terminal on standard input in raw input mode; output
  // processing stays as it was.
  void read_keyboard() {
    std::string why;
    if (!keyboard_.take(STDIN_FILENO, &why) || !keyboard_.set_raw(host::RawOutput::Kept))
      throw CannotStart{"cannot set the terminal on standard input to raw mode"};
    std::fprintf(stderr, "tellurin: live keyboard; Ctrl-] leaves\r\n");
    keys_ = std::make_unique<host::ClockedKeyDecoder>(m_.clock, [this](mach::PcKey k) { m_.keyboard.push(k); });
    loop_.add_fd(STDIN_FILENO, POLLIN, [this](short) {
      std::uint8_t buf[64];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (n <= 0) {
        loop_.remove_fd(STDIN_FILENO);
        return;
      }
      const std::uint8_t* leave = static_cast<const std::uint8_t*>(std::memchr(buf, kLeaveKey, n));
      keys_->feed(buf, static_cast<std::size_t>((leave ? leave : buf + n) - buf));
      if (leave) throw host::RunStop{kExitLeft, "left with Ctrl-]"};
    });
  }

  const tellurin::Options& opt_;
  bool live_keyboard_;
  bool realtime_;
  std::vector<Program> programs_;
  mach::TellurinMachine m_;
  std::unique_ptr<mach::CpuCore> core_;           // after the machine: it lives within the machine's lifetime
  host::RunDebug debug_{opt_.debug, "tellurin"};  // after the core, within whose lifetime it lives
  host::RealtimeLoop loop_;
  host::SessionLog log_;
  host::PacedTransmitter to_board_;
  std::unique_ptr<host::SerialBridge> bridge_;
  std::vector<host::ScriptStep> steps_;
  std::unique_ptr<tellurin::ConsoleTarget> target_;
  bool console_open_line_ = false;  // the console's last line has no end yet
  std::unique_ptr<host::ScriptPlayer> player_;
  host::TerminalMode keyboard_;
  std::unique_ptr<host::ClockedKeyDecoder> keys_;
};

}  // namespace

int main(int argc, char** argv) {
  return host::runner_main<tellurin::Options, Run>("tellurin", argc, argv, tellurin::parse_options,
                                                   tellurin::usage_text);
}
