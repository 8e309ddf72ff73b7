// Interoperability with an independent XMODEM implementation, in real time:
// the `wexlink` runner on a pseudo-terminal line, and on the far side a small
// peer in this test that reads the command line WEXLINK types and starts
// lrzsz's sx (the PC downloads) or rx (the PC uploads) in their checksum,
// 128-byte block form, with the line at 19200 bit/s. Skipped when lrzsz is
// not installed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/transfer_data.h"
#include "tests/support/wexlink_child.h"
#include "tests/support/runner_path.h"

namespace {

using testsupport::equal_up_to_padding;
using testsupport::pattern;

using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kWexlink = testsupport::runner_path("wexlink");

using Wexlink = testsupport::WexlinkChild;

// Reads the line up to a carriage return.
bool read_command(int fd, int seconds, std::string* line) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  line->clear();
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char ch;
    if (read(fd, &ch, 1) != 1) return false;
    if (ch == '\r') return true;
    *line += ch;
  }
  return false;
}

// Runs lrzsz's program in dir, relaying between the line and its standard
// input and output; rx starts a moment later, once WEXLINK has switched to
// the transfer. The program gets pipes, not the pseudo-terminal itself:
// lrzsz flushes its terminal both ways as it exits, and on a pseudo-terminal
// that also drops its own last answer (the ACK of the EOT) if the runner on
// the other side has not read it yet. A real line sends what was drained
// before the flush; the relay keeps it so. The exit code, or -1 when it ran
// past the deadline.
int run_lrzsz(int line, const std::string& dir, const std::string& prog, const std::string& name) {
  int to_prog[2], from_prog[2];
  if (pipe(to_prog) != 0 || pipe(from_prog) != 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(to_prog[0], 0);
    dup2(from_prog[1], 1);
    close(to_prog[1]);
    close(from_prog[0]);
    int log = open("../lrzsz.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) dup2(log, 2);
    if (prog == "rx") usleep(1500 * 1000);
    if (prog == "rx")
      execlp("rx", "rx", "-b", "-y", name.c_str(), static_cast<char*>(nullptr));
    else
      execlp("sx", "sx", "-b", name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_prog[0]);
  close(from_prog[1]);
  signal(SIGPIPE, SIG_IGN);
  auto deadline = Clock::now() + std::chrono::seconds(150);
  int result = -1;
  bool exited = false;
  char buf[512];
  // Relays until the program has ended and everything it wrote is on the line.
  while (Clock::now() < deadline) {
    pollfd p[2] = {{from_prog[0], POLLIN, 0}, {line, POLLIN, 0}};
    poll(p, exited ? 1 : 2, 20);
    if (p[0].revents) {
      ssize_t n = read(from_prog[0], buf, sizeof buf);
      if (n > 0) {
        if (write(line, buf, static_cast<std::size_t>(n)) != n) break;
        continue;
      }
      if (exited) break;  // the program's end of its output
    }
    if (!exited && (p[1].revents & POLLIN)) {
      ssize_t n = read(line, buf, sizeof buf);
      // A short write means the program stopped reading: it is ending.
      if (n > 0) (void)!write(to_prog[1], buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  close(to_prog[1]);
  close(from_prog[0]);
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return result;
}

TEST(TransferLrzsz, DownloadsFromSxAndUploadsToRx) {
  if (std::system("command -v sx >/dev/null 2>&1 && command -v rx >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lrzsz is not installed (scripts/deps.sh)";
  if (!std::filesystem::exists(kWexlink)) GTEST_SKIP() << "the wexlink runner is not built";

  TempDir dir;
  std::filesystem::create_directory("far");
  dir.write("wexlink.ini", "uploadcmd=rx %s\ndownloadcmd=sx %s\nchardelay=10\n");
  const std::vector<std::size_t> sizes = {1, 128, 3000};
  struct Transfer {
    bool down;
    std::string name;
    std::string data;
  };
  std::vector<Transfer> transfers;
  std::string script = "expect AltX-quit 20\n";
  for (std::size_t size : sizes) {
    for (bool down : {true, false}) {
      Transfer t{down, (down ? "dl" : "up") + std::to_string(size) + ".bin",
                 pattern(size, static_cast<unsigned>(size) * 2 + down)};
      dir.write((down ? "far/" : "") + t.name, t.data);
      script += "key alt-c\nwait 1\n";
      script += std::string("key ") + (down ? "alt-d" : "alt-u") + "\n";
      script += "type " + t.name + "\\r\n";
      script += "expect OK 90\nwait 1\n";
      transfers.push_back(t);
    }
  }
  script += "key alt-x\n";
  dir.write("s.txt", script);

  Wexlink w({"--headless", "--line=pty", "--script=s.txt", "/B19200"});
  const std::string prefix = "wexlink: the line is the pseudo-terminal ";
  ASSERT_TRUE(w.wait_stderr("\n", 20)) << w.err;
  ASSERT_EQ(w.err.rfind(prefix, 0), 0u) << w.err;
  std::string path = w.err.substr(prefix.size(), w.err.find('\n') - prefix.size());
  int line = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << path;
  termios raw{};
  ASSERT_EQ(tcgetattr(line, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(line, TCSANOW, &raw), 0);

  for (const auto& t : transfers) {
    std::string cmd;
    if (!read_command(line, 120, &cmd)) {
      w.pump(200);
      FAIL() << "no command line for " << t.name << ": " << cmd << "\nwexlink said: " << w.err << "\n"
             << dir.read("lrzsz.log");
    }
    EXPECT_EQ(cmd, (t.down ? "sx " : "rx ") + t.name);
    std::string answer = "\r\n" + cmd + ": starting\r\n";
    ASSERT_EQ(write(line, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    EXPECT_EQ(run_lrzsz(line, dir.path() + "/far", t.down ? "sx" : "rx", t.name), 0) << t.name << "\n"
                                                                                     << dir.read("lrzsz.log");
  }
  EXPECT_EQ(w.wait(120), 0) << w.err;
  close(line);

  for (const auto& t : transfers) {
    std::string got = dir.read(t.down ? t.name : "far/" + t.name);
    EXPECT_TRUE(equal_up_to_padding(t.data, got)) << (t.down ? "download " : "upload ") << t.name;
  }
}

}  // namespace
