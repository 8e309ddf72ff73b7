// tellurin: the Tellurin board simulator. Boots an emulated board and runs
// the programs named on the command line one after the other in it
// (`tellurin telsvc teldemo`), so that a resident program stays in memory
// for the next. The board's console goes to standard output; how each
// program ended goes to standard error; the exit code is the last
// program's.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "boardservice/telsvc.h"
#include "example/teldemo.h"
#include "host/lib/board_xmodem.h"
#include "host/lib/exit_restore.h"
#include "host/lib/key_decoder.h"
#include "host/lib/realtime.h"
#include "host/lib/run_stop.h"
#include "host/lib/serial_bridge.h"
#include "host/tellurin/keyscript.h"
#include "host/tellurin/options.h"
#include "machine/error.h"
#include "machine/tellurin/tellurin_machine.h"

namespace {

constexpr int kExitLeft = 130;            // the user left a live run with Ctrl-]
constexpr std::uint8_t kLeaveKey = 0x1D;  // Ctrl-]

struct Program {
  const char* name;
  const char* dos_path;
  mach::ProgramEntry entry;
};

const Program* find_program(const std::string& given) {
  static const Program table[] = {
      {"telsvc", "C:\\TELSVC.EXE", telsvc::main},
      {"teldemo", "C:\\TELDEMO.EXE", teldemo::main},
  };
  std::string n;
  for (char c : given) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".exe") == 0) n.resize(n.size() - 4);
  for (const Program& p : table)
    if (n == p.name) return &p;
  return nullptr;
}

bool read_all(std::FILE* f, std::string* out) {
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  return !std::ferror(f);
}

void report(const Program& p, const mach::RunResult& r) {
  if (r.resident) {
    std::fprintf(stderr, "tellurin: %s: resident, %u paragraphs (%u bytes), exit code %d\n", p.name,
                 static_cast<unsigned>(r.paragraphs), static_cast<unsigned>(r.paragraphs) * 16u, r.code);
  } else {
    std::fprintf(stderr, "tellurin: %s: ended with exit code %d\n", p.name, r.code);
  }
}

// The real terminal on standard input in raw input mode for a live run;
// output processing stays as it was. Put back on every way out.
class RawKeyboard {
 public:
  bool enter() {
    if (tcgetattr(0, &saved_) != 0) return false;
    termios t = saved_;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    slot_ = host::exit_restore_add(0, saved_);
    host::exit_restore_install_handlers();
    if (tcsetattr(0, TCSANOW, &t) != 0) return false;
    active_ = true;
    return true;
  }
  ~RawKeyboard() {
    if (!active_) return;
    tcsetattr(0, TCSANOW, &saved_);
    if (slot_ >= 0) host::exit_restore_remove(slot_);
  }

 private:
  termios saved_{};
  int slot_ = -1;
  bool active_ = false;
};

int run(const tellurin::Options& opt) {
  std::vector<const Program*> programs;
  for (const std::string& name : opt.programs) {
    const Program* p = find_program(name);
    if (!p) {
      std::fprintf(stderr, "tellurin: %s: no such program (telsvc, teldemo)\n", name.c_str());
      return host::kExitUsage;
    }
    programs.push_back(p);
  }

  std::string script_text;
  if (!opt.script.empty()) {
    bool ok;
    if (opt.script == "-") {
      ok = read_all(stdin, &script_text);
    } else {
      std::FILE* f = std::fopen(opt.script.c_str(), "rb");
      if (!f) {
        std::fprintf(stderr, "tellurin: --script=%s: cannot open: %s\n", opt.script.c_str(), std::strerror(errno));
        return host::kExitUsage;
      }
      ok = read_all(f, &script_text);
      std::fclose(f);
    }
    if (!ok) {
      std::fprintf(stderr, "tellurin: --script=%s: cannot read\n", opt.script.c_str());
      return host::kExitUsage;
    }
  }

  const bool live_keyboard = opt.script.empty() && isatty(0);
  const bool realtime = live_keyboard || !opt.com2_simulated();

  mach::TellurinOptions to;
  to.ident = opt.ident;
  to.ident_fails = opt.ident_fails;
  to.time_limit = realtime ? mach::kNever : static_cast<mach::ns_t>(opt.time_limit_s * mach::kNsPerSec);
  mach::TellurinMachine m(to);
  for (const auto& in : opt.adc) {
    if (in.counts)
      m.adc.set_input_counts(in.channel, static_cast<std::uint16_t>(in.value));
    else
      m.adc.set_input_volts(in.channel, in.value);
  }

  // COM2.
  host::RealtimeLoop loop(m.clock.now());
  loop.set_clock(&m.clock);
  host::PacedTransmitter to_board(m.clock, m.serial1.format());
  to_board.set_sink([&m](std::uint8_t b, const mach::LineFormat& f) { m.serial1.receive(b, f); });
  std::unique_ptr<host::SerialBridge> bridge;
  std::function<void(const std::string&)> peer_send;
  if (!opt.com2_simulated()) {
    bridge = std::make_unique<host::SerialBridge>(m.clock, m.serial1, loop);
    std::string err;
    if (!bridge->open(opt.com2, &err)) {
      std::fprintf(stderr, "tellurin: %s\n", err.c_str());
      return host::kExitUsage;
    }
    if (opt.com2 == "pty") std::fprintf(stderr, "tellurin: COM2 is on %s\n", bridge->where().c_str());
    bridge->set_notice(
        [](const std::string& text) { std::fprintf(stderr, "\r\ntellurin: COM2: %s\r\n", text.c_str()); });
    if (opt.com2.compare(0, 7, "listen:") == 0)
      std::fprintf(stderr, "tellurin: COM2 waits for a connection on %s\n", bridge->where().c_str());
  } else {
    // The simulated peer talks in whatever the board's port is set to.
    m.serial1.set_format_listener([&](const mach::LineFormat& f) { to_board.set_format(f); });
    bool echo = opt.com2 == "sim";
    m.serial1.set_tx_sink([&to_board, echo](std::uint8_t b, const mach::LineFormat&) {
      if (echo) to_board.send(b);
    });
    peer_send = [&to_board](const std::string& text) { to_board.send(text); };
  }

  // The keyboard.
  tellurin::KeyScript::Hooks hooks;
  hooks.push_key = [&m](mach::PcKey k) { m.keyboard.push(k); };
  hooks.peer_send = peer_send;
  tellurin::KeyScript script(m.clock, hooks);
  if (!opt.script.empty()) {
    std::string err;
    if (!script.load(script_text, opt.script == "-" ? "stdin" : opt.script, &err)) {
      std::fprintf(stderr, "tellurin: %s\n", err.c_str());
      return host::kExitUsage;
    }
  } else if (!live_keyboard) {
    std::string keys;
    read_all(stdin, &keys);
    script.load_keys(keys, static_cast<mach::ns_t>(opt.key_interval_ms * mach::kNsPerMs));
  }

  // The console.
  m.console_listener = [&](std::uint8_t c) {
    std::fputc(c, stdout);
    if (realtime) std::fflush(stdout);
    script.console(c);
  };

  RawKeyboard raw;
  std::unique_ptr<host::KeyDecoder> decoder;
  if (realtime) {
    loop.sync(m.clock.now());
    loop.set_before_wait([](mach::ns_t) { std::fflush(stdout); });
    if (live_keyboard) {
      if (!raw.enter()) {
        std::fprintf(stderr, "tellurin: cannot set the terminal on standard input to raw mode\n");
        return host::kExitUsage;
      }
      std::fprintf(stderr, "tellurin: live keyboard; Ctrl-] leaves\r\n");
      decoder = std::make_unique<host::KeyDecoder>([&m](mach::PcKey k) { m.keyboard.push(k); });
      loop.add_fd(0, POLLIN, [&](short) {
        std::uint8_t buf[64];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
          loop.remove_fd(0);
          return;
        }
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == kLeaveKey) throw host::RunStop{kExitLeft, "left with Ctrl-]"};
          decoder->feed(buf[i]);
        }
        if (decoder->pending())
          m.clock.schedule_in(host::KeyDecoder::kQuietTime, [&] {
            if (decoder->pending()) decoder->flush();
          });
      });
    }
    m.set_realtime(&loop);
  }

  script.start();
  int last = 0;
  for (const Program* p : programs) {
    try {
      std::fflush(stdout);
      mach::RunResult r = m.run_program(p->entry, {p->dos_path});
      std::fflush(stdout);
      report(*p, r);
      last = r.code;
    } catch (const host::RunStop& stop) {
      std::fflush(stdout);
      std::fprintf(stderr, "\ntellurin: %s: stopped: %s\n", p->name, stop.message.c_str());
      return stop.code;
    } catch (const mach::MachineError& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "\ntellurin: %s: stopped by the emulated machine: %s\n", p->name, e.what());
      return host::kExitMachineError;
    }
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  std::string err;
  std::optional<tellurin::Options> opt = tellurin::parse_options(argc, argv, &err);
  if (!opt) {
    std::fprintf(stderr, "tellurin: %s\n", err.c_str());
    return host::kExitUsage;
  }
  if (opt->help) {
    std::fputs(tellurin::usage_text(), stdout);
    return 0;
  }
  return run(*opt);
}
