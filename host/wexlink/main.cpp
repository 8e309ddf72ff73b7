// wexlink: the terminal a user runs on Linux. Boots the emulated PC, attaches
// COM1 to a line (the simulated Wexmoor board, a tty, a pty, TCP), runs
// WEXLINK with the arguments given, draws the emulated screen on the real
// terminal and feeds it the real keyboard.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/exit_restore.h"
#include "host/lib/key_decoder.h"
#include "host/lib/realtime.h"
#include "host/lib/run_stop.h"
#include "host/lib/script.h"
#include "host/lib/serial_bridge.h"
#include "host/lib/terminal_screen.h"
#include "host/lib/wexmoor_board.h"
#include "machine/error.h"
#include "machine/pc/pc_machine.h"
#include "terminal/wexlink.h"

namespace {

constexpr const char* kProgramPath = "C:\\WEXLINK\\WEXLINK.EXE";
// How long WEXLINK may run on after the last step of a script.
constexpr mach::ns_t kScriptLinger = 60 * mach::kNsPerSec;
// How often the screen is drawn while the machine is busy, in wall time.
constexpr mach::ns_t kRenderInterval = 30 * mach::kNsPerMs;
// In virtual time the screen is drawn this often on the machine's clock.
constexpr mach::ns_t kVirtualRenderInterval = 20 * mach::kNsPerMs;

constexpr const char* kHelp =
    "usage: wexlink [OPTION]... [WEXLINK ARGUMENT]...\n"
    "Runs the WEXLINK terminal on an emulated PC whose COM1 is wired to a line.\n"
    "Arguments that do not begin with -- go to WEXLINK unchanged (wexlink /B57600 /A2F8);\n"
    "after a lone --, every argument goes to WEXLINK.\n"
    "\n"
    "  --line=sim             the simulated Wexmoor board (default)\n"
    "  --line=PATH            a serial or pseudo-terminal device, e.g. /dev/ttyUSB0\n"
    "  --line=pty             a new pseudo-terminal; its path is printed on standard error\n"
    "  --line=tcp:HOST:PORT   a TCP connection to HOST:PORT\n"
    "  --line=listen:PORT     accepts one TCP connection on 127.0.0.1:PORT\n"
    "  --board-dir=DIR        the simulated board's files (default ./wexmoor)\n"
    "  --board-rate=RATE      the simulated board's link rate in bit/s (default 9600)\n"
    "  --script=FILE          types keys and waits for the screen (type, key, wait, expect);\n"
    "                         with the simulated board the run goes in virtual time\n"
    "  --dump-screen=FILE     writes the 25 screen rows as text to FILE at the end\n"
    "  --headless             draws nothing and reads no keyboard\n"
    "  --ident=WORD|fail      the PC's board identification word in hexadecimal (default\n"
    "                         00FC; 43FD is a Wexmoor board), or a failing identification call\n"
    "  --help                 this text\n"
    "\n"
    "Exit code: WEXLINK's own (0, or 1 after a start-up error); 2 for a bad option or a\n"
    "line that cannot be opened; 3 when a script's expect fails or the script ends\n"
    "first; 4 when the real terminal goes away; 5 when the emulated PC stops on an error.\n";

struct Options {
  std::string line = "sim";
  std::string script;
  std::string dump;
  std::string board_dir = "./wexmoor";
  double board_rate = 9600.0;
  bool headless = false;
  bool help = false;
  mach::PcOptions pc;
  std::vector<std::string> program_args;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "wexlink: %s (see wexlink --help)\n", what.c_str());
  std::exit(host::kExitUsage);
}

bool parse_number(const std::string& s, int base, unsigned long max, unsigned long* out) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options_done || a.compare(0, 2, "--") != 0) {
      o.program_args.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    bool has_value = eq != std::string::npos;
    std::string value = has_value ? a.substr(eq + 1) : "";
    auto need_value = [&] {
      if (!has_value || value.empty()) usage_error("the option " + name + " needs a value: " + name + "=...");
    };
    auto no_value = [&] {
      if (has_value) usage_error("the option " + name + " takes no value");
    };
    if (name == "--line") {
      need_value();
      o.line = value;
    } else if (name == "--script") {
      need_value();
      o.script = value;
    } else if (name == "--dump-screen") {
      need_value();
      o.dump = value;
    } else if (name == "--board-dir") {
      need_value();
      o.board_dir = value;
    } else if (name == "--board-rate") {
      need_value();
      unsigned long r = 0;
      if (!parse_number(value, 10, 115200, &r) || r < 50)
        usage_error("--board-rate=" + value + " is not a rate from 50 to 115200 bit/s");
      o.board_rate = static_cast<double>(r);
    } else if (name == "--ident") {
      need_value();
      unsigned long w = 0;
      if (value == "fail") {
        o.pc.ident_fails = true;
      } else if (parse_number(
                     value.compare(0, 2, "0x") == 0 || value.compare(0, 2, "0X") == 0 ? value.substr(2) : value, 16,
                     0xFFFF, &w)) {
        o.pc.ident = static_cast<std::uint16_t>(w);
        o.pc.ident_fails = false;
      } else {
        usage_error("--ident=" + value + " is neither a hexadecimal 16-bit word (43FD) nor fail");
      }
    } else if (name == "--headless") {
      no_value();
      o.headless = true;
    } else if (name == "--help") {
      no_value();
      o.help = true;
    } else {
      usage_error("unknown option " + name);
    }
  }
  return o;
}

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

void write_dump(const std::string& path, const mach::TextScreen& screen) {
  std::ofstream f(path, std::ios::binary);
  f << host::screen_dump(screen);
  if (!f) std::fprintf(stderr, "wexlink: cannot write the screen to %s\n", path.c_str());
}

int run(const Options& o) {
  std::vector<host::ScriptStep> steps;
  if (!o.script.empty()) {
    std::string error;
    if (!host::load_script(o.script, &steps, &error)) usage_error(error);
  }

  std::signal(SIGPIPE, SIG_IGN);
  host::exit_restore_install_handlers();

  mach::PcMachine pc(o.pc);
  bool sim = o.line == "sim";
  bool virtual_time = sim && !o.script.empty();
  host::RealtimeLoop loop(pc.clock.now());
  loop.set_clock(&pc.clock);

  // The line.
  std::unique_ptr<host::WexmoorBoard> board;
  std::unique_ptr<host::SerialBridge> bridge;
  if (sim) {
    mach::LineFormat link;
    link.bits_per_second = o.board_rate;
    try {
      board = std::make_unique<host::WexmoorBoard>(pc.clock, o.board_dir, link);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "wexlink: %s\n", e.what());
      return host::kExitUsage;
    }
    host::WexmoorBoard* b = board.get();
    pc.com1.set_tx_sink([b](std::uint8_t byte, const mach::LineFormat& f) { b->receive(byte, f); });
    board->set_sender([&pc](std::uint8_t byte, const mach::LineFormat& f) { pc.com1.receive(byte, f); });
  } else {
    bridge = std::make_unique<host::SerialBridge>(pc.clock, pc.com1, loop);
    std::string error;
    if (!bridge->open(o.line, &error)) {
      std::fprintf(stderr, "wexlink: %s\n", error.c_str());
      return host::kExitUsage;
    }
    if (o.line == "pty") std::fprintf(stderr, "wexlink: the line is the pseudo-terminal %s\n", bridge->where().c_str());
    if (o.line.compare(0, 7, "listen:") == 0)
      std::fprintf(stderr, "wexlink: the line waits for a connection on %s\n", bridge->where().c_str());
  }

  // The real terminal.
  HeldOutput held;
  std::unique_ptr<host::TerminalScreen> screen;
  std::optional<host::KeyDecoder> keys;
  std::uint64_t key_bytes = 0;  // reads that left bytes waiting: only the latest one's quiet time counts
  if (!o.headless) {
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "wexlink: standard input is not a terminal (use --headless to run without one)\n");
      return host::kExitUsage;
    }
    int out_fd = -1;
    if (isatty(STDOUT_FILENO)) {
      if (!held.hold()) {
        std::fprintf(stderr, "wexlink: cannot set aside standard output: %s\n", std::strerror(errno));
        return host::kExitUsage;
      }
      out_fd = held.terminal_fd();
    } else {
      out_fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    }
    screen = std::make_unique<host::TerminalScreen>(STDIN_FILENO, out_fd < 0 ? STDOUT_FILENO : out_fd);
    std::string error;
    if (out_fd < 0 || !screen->start(&error)) {
      held.release();
      std::fprintf(stderr, "wexlink: %s\n", out_fd < 0 ? "no terminal to draw on (use --headless)" : error.c_str());
      return host::kExitUsage;
    }
    // The line's address would be hidden behind the emulated screen: show it there a while.
    if (bridge && !bridge->where().empty())
      screen->notice((o.line == "pty" ? " line: " : " line waits on ") + bridge->where(), 10.0);
    keys.emplace([&pc](mach::PcKey k) { pc.keyboard.push(k); });
    if (!virtual_time) {
      loop.add_fd(STDIN_FILENO, POLLIN, [&](short revents) {
        std::uint8_t buf[256];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) throw host::RunStop{host::kExitGone, "the terminal went away"};
        keys->feed(buf, static_cast<std::size_t>(n));
        if (keys->pending()) {
          std::uint64_t mine = ++key_bytes;
          pc.clock.schedule_in(host::KeyDecoder::kQuietTime, [&, mine] {
            if (mine == key_bytes) keys->flush();
          });
        }
      });
    }
  }

  // A line that goes away or comes back is told once: on row 25 for a few
  // seconds, over the program's own status line, or on standard error.
  if (bridge) {
    host::TerminalScreen* shown = screen.get();
    bridge->set_notice([shown](const std::string& text) {
      if (shown)
        shown->notice(" " + text, 5.0);
      else
        std::fprintf(stderr, "wexlink: %s\n", text.c_str());
    });
  }

  auto draw = [&] {
    if (screen) screen->render(pc.screen, pc.crtc, pc.bells());
  };
  std::function<void()> draw_tick;
  mach::ns_t last_draw = 0;
  if (virtual_time) {
    if (screen) {
      // Drawn now and then on the machine's clock.
      draw_tick = [&] {
        draw();
        pc.clock.schedule_in(kVirtualRenderInterval, draw_tick);
      };
      pc.clock.schedule_in(kVirtualRenderInterval, draw_tick);
    }
  } else {
    pc.set_realtime(&loop);
    loop.set_before_wait([&](mach::ns_t deadline) {
      mach::ns_t now = loop.real_now();
      // While idle, draw at once; while busy, now and then.
      if (deadline > now + mach::kNsPerMs || now - last_draw >= kRenderInterval) {
        draw();
        last_draw = now;
      }
    });
  }

  std::unique_ptr<host::ScriptPlayer> player;
  if (!steps.empty() || !o.script.empty()) {
    player = std::make_unique<host::ScriptPlayer>(pc.clock, pc.keyboard, pc.screen, steps, o.script, kScriptLinger);
    player->start();
  }
  if (board) board->start();

  std::vector<std::string> args{kProgramPath};
  args.insert(args.end(), o.program_args.begin(), o.program_args.end());
  int code = 0;
  std::string message;
  try {
    mach::RunResult r = pc.run_program(wexlink::main, args);
    code = r.code;
  } catch (const host::RunStop& stop) {
    code = stop.code;
    message = stop.message;
  } catch (const mach::MachineError& e) {
    code = host::kExitMachineError;
    message = std::string("the emulated PC stopped: ") + e.what();
  } catch (const std::exception& e) {
    code = host::kExitMachineError;
    message = std::string("the run stopped: ") + e.what();
  }
  pc.set_realtime(nullptr);
  if (screen) {
    draw();
    screen->stop();
  }
  if (bridge) bridge->close();
  held.release();
  if (!message.empty()) std::fprintf(stderr, "wexlink: %s\n", message.c_str());
  if (!o.dump.empty()) write_dump(o.dump, pc.screen);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  if (o.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  return run(o);
}
