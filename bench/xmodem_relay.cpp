// XMODEM in real time through a relay that carries bytes between two
// pseudo-terminals at 115200 bit/s (one byte per 86.8 us each way): lrzsz's
// sx sends the same file once to WEXLINK (the wexlink runner on its pty line,
// typing the command that starts sx) and once to lrzsz's rx. The figure is
// rx's transfer time over WEXLINK's, both timed from the first block to the
// last answer, for 1 MiB (small files hide a receiver's own losses behind a
// fixed stall at the start); goal: WEXLINK at least as fast. Each run also
// counts the receiver's NAKs after its first: every one is a block sent
// again (an overrun, a lost byte or a time-out). Skipped without lrzsz or
// the built runner.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benches.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::chrono::nanoseconds kByteTime(86806);  // 10 bits at 115200 bit/s
constexpr std::size_t kFileBytes = 1024 * 1024;
// The line time of the file's blocks, with room for the peers' retries.
constexpr auto kRelayDeadline = std::chrono::seconds(kFileBytes / 128 * 133 / 11520 * 2 + 60);
constexpr char NAK = 0x15;

// One transfer through the relay: the seconds from the first byte the
// sender sent to the receiver's last answer (negative when the sender
// failed or the deadline passed), and the receiver's NAKs.
struct RelayRun {
  double seconds = -1;
  int naks = 0;
};

std::string find_wexlink() {
  for (const std::string& p :
       {std::string(BOARDKIT_BINARY_DIR) + "/wexlink", std::string(BOARDKIT_SOURCE_DIR) + "/build/wexlink"})
    if (fs::exists(p)) return p;
  return "";
}

// A child with its standard input and output on fd, standard error to log.
pid_t spawn(int fd, const std::string& dir, const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    int l = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (l >= 0) dup2(l, 2);
    std::vector<std::string> a(args);
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool exited(pid_t pid, int* code) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void make_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
}

// Carries bytes between the receiver's side a and the sender's side b, each
// way one byte per byte time, until the sender has ended and everything is
// across.
RelayRun relay(int a, int b, pid_t sx) {
  RelayRun run;
  struct Way {
    int from, to;
    std::deque<char> q;
    Clock::time_point next{};
  };
  Way down{b, a, {}, {}}, up{a, b, {}, {}};
  Clock::time_point first{}, last{};
  bool seen_first = false;
  int code = -1;
  bool sx_done = false;
  bool open_a = true, open_b = true;
  auto deadline = Clock::now() + kRelayDeadline;
  while (Clock::now() < deadline) {
    if (!sx_done && exited(sx, &code)) sx_done = true;
    if (sx_done && down.q.empty() && up.q.empty()) break;
    auto now = Clock::now();
    for (Way* w : {&down, &up}) {
      if (!w->q.empty() && now >= w->next) {
        char ch = w->q.front();
        if (write(w->to, &ch, 1) == 1) {
          w->q.pop_front();
          w->next = std::max(w->next, now - kByteTime) + kByteTime;
          if (w == &down && !seen_first) {
            seen_first = true;
            first = now;
          }
          if (w == &up) {
            last = now;
            if (ch == NAK) ++run.naks;
          }
        }
      }
    }
    // A side that has gone (its program ended) is no longer read.
    pollfd fds[2] = {{open_a ? a : -1, POLLIN, 0}, {open_b ? b : -1, POLLIN, 0}};
    bool pending = !down.q.empty() || !up.q.empty();
    if (poll(fds, 2, pending ? 0 : 5) > 0) {
      char buf[256];
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          (i == 0 ? open_a : open_b) = false;
          continue;
        }
        Way& w = i == 0 ? up : down;
        for (ssize_t k = 0; k < n; ++k) w.q.push_back(buf[k]);
      }
    }
  }
  if (!sx_done) {
    kill(sx, SIGKILL);
    waitpid(sx, nullptr, 0);
    return run;
  }
  if (code == 0 && seen_first) run.seconds = std::chrono::duration<double>(last - first).count();
  return run;
}

// A pty pair for sx with the file in dir.
bool start_sx(const std::string& dir, const std::string& name, int* master, pid_t* pid) {
  int slave = -1;
  if (openpty(master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  make_raw(slave);
  *pid = spawn(slave, dir, {"sx", "-b", name}, dir + "/../sx.log");
  close(slave);
  return true;
}

RelayRun via_rx(const std::string& dir, const std::string& name) {
  int ma = -1, sa = -1, mb = -1;
  pid_t sx = 0;
  if (openpty(&ma, &sa, nullptr, nullptr, nullptr) != 0) return {};
  make_raw(sa);
  fs::create_directories(dir + "/rx");
  pid_t rx = spawn(sa, dir + "/rx", {"rx", "-b", "-y", name}, dir + "/rx.log");
  close(sa);
  if (!start_sx(dir + "/far", name, &mb, &sx)) return {};
  RelayRun t = relay(ma, mb, sx);
  int code = 0;
  for (int i = 0; i < 200 && !exited(rx, &code); ++i) usleep(10000);
  kill(rx, SIGKILL);
  waitpid(rx, nullptr, WNOHANG);
  close(ma);
  close(mb);
  return t;
}

// A pty pair for rx, receiving into dir.
bool start_rx(const std::string& dir, const std::string& name, int* master, pid_t* pid) {
  int slave = -1;
  if (openpty(master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  make_raw(slave);
  fs::create_directories(dir);
  *pid = spawn(slave, dir, {"rx", "-b", "-y", name}, dir + "/../rxup.log");
  close(slave);
  return true;
}

// WEXLINK downloading name from sx (upload false) or uploading it to rx, on
// the far side of the relay; the time from the first data byte on the
// relay to the receiver's last answer, or -1.
RelayRun via_wexlink(const std::string& wexlink, const std::string& dir, const std::string& name, bool upload) {
  {
    std::ofstream ini(dir + "/wexlink.ini");
    ini << "downloadcmd=sx %s\nuploadcmd=rx %s\nchardelay=1\n";
    std::ofstream s(dir + "/s.txt");
    s << "expect AltX-quit 20\nkey " << (upload ? "alt-u" : "alt-d") << "\ntype " << name << "\\r\nexpect OK "
      << kRelayDeadline.count() << "\nkey alt-x\n";
  }
  int err[2];
  if (pipe(err) != 0) return {};
  pid_t w = fork();
  if (w == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err[1], 2);
    close(err[0]);
    execl(wexlink.c_str(), wexlink.c_str(), "--headless", "--line=pty", "--script=s.txt", "/B115200",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string text;
  const std::string prefix = "wexlink: the line is the pseudo-terminal ";
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  RelayRun t;
  if (text.rfind(prefix, 0) == 0) {
    std::string path = text.substr(prefix.size(), text.find('\n') - prefix.size());
    int a = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (a >= 0) {
      make_raw(a);
      // The command line WEXLINK types, then an answer, then sx.
      std::string cmd;
      auto until = Clock::now() + std::chrono::seconds(20);
      while (Clock::now() < until && (cmd.empty() || cmd.back() != '\r')) {
        pollfd p{a, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char ch;
        if (read(a, &ch, 1) == 1) cmd += ch;
      }
      const char answer[] = "\r\nstarting\r\n";
      int mb = -1;
      pid_t peer = 0;
      bool started = write(a, answer, sizeof answer - 1) > 0 &&
                     (upload ? start_rx(dir + "/up", name, &mb, &peer) : start_sx(dir + "/far", name, &mb, &peer));
      if (started) {
        t = upload ? relay(mb, a, peer) : relay(a, mb, peer);
        close(mb);
      }
      close(a);
    }
  }
  int code = 0;
  for (int i = 0; i < 500 && !exited(w, &code); ++i) usleep(10000);
  kill(w, SIGKILL);
  waitpid(w, nullptr, WNOHANG);
  close(err[0]);
  return t;
}

}  // namespace

void bench_xmodem_relay() {
  std::string wexlink = find_wexlink();
  if (wexlink.empty() || std::system("command -v sx >/dev/null 2>&1 && command -v rx >/dev/null 2>&1") != 0) {
    std::printf("%-60s skipped (needs lrzsz and the wexlink runner)\n",
                "xmodem download from sx through a 115200 relay");
    return;
  }
  char tmpl[] = "/tmp/boardkit-relay-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  std::string dir = tmpl;
  fs::create_directories(dir + "/far");
  std::string data(kFileBytes, '\0');
  unsigned x = 7;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  std::ofstream(dir + "/far/relay.bin", std::ios::binary) << data;

  std::ofstream(dir + "/relay.bin", std::ios::binary) << data;
  RelayRun w = via_wexlink(wexlink, dir, "relay.bin", false);
  RelayRun r = via_rx(dir, "relay.bin");
  RelayRun u = via_wexlink(wexlink, dir, "relay.bin", true);
  auto detail = [](const char* what, const RelayRun& run) {
    std::printf("%-60s %12.3f s, %d blocks sent again\n", what, run.seconds, run.naks > 0 ? run.naks - 1 : 0);
  };
  if (w.seconds > 0 && r.seconds > 0) {
    report("xmodem 1 MiB download from sx through a 115200 relay, rx time / WEXLINK time", r.seconds / w.seconds,
           "ratio", 1.0, true);
    detail("  (WEXLINK from sx, first block to last answer)", w);
    detail("  (rx from sx, first block to last answer)", r);
  } else {
    std::printf("%-60s failed (WEXLINK %.3f s, rx %.3f s; logs in %s)\n",
                "xmodem download from sx through a 115200 relay", w.seconds, r.seconds, dir.c_str());
  }
  if (u.seconds > 0 && r.seconds > 0) {
    report("xmodem 1 MiB upload to rx through a 115200 relay, sx time / WEXLINK time", r.seconds / u.seconds, "ratio",
           1.0, true);
    detail("  (WEXLINK to rx, first block to last answer)", u);
  } else {
    std::printf("%-60s failed (WEXLINK %.3f s; logs in %s)\n", "xmodem upload to rx through a 115200 relay", u.seconds,
                dir.c_str());
  }
  if (w.seconds <= 0 || r.seconds <= 0 || u.seconds <= 0) return;  // the logs stay for a look
  std::error_code ec;
  fs::remove_all(dir, ec);
}
