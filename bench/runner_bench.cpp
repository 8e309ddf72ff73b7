// The runners as a person uses them: started on a pseudo-terminal of 80x25
// in real time (wexlink against the simulated board, tellurin with TELDEMO
// waiting for keys), left idle, then ended from the keyboard. Reports their
// processor use while idle and their peak resident memory.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benches.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time the process has used, in seconds (scheduler statistics when
// available, clock ticks otherwise).
double cpu_seconds(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  long long run_ns = 0;
  if (sched >> run_ns) return static_cast<double>(run_ns) / 1e9;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long utime = 0, stime = 0;
  std::sscanf(line.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads and drops what the runner draws, for up to ms milliseconds.
void drain(int fd, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    if (read(fd, buf, sizeof buf) <= 0) return;
  }
}

// Starts binary with args on an 80x25 pseudo-terminal in a fresh directory,
// lets it settle, measures its processor use over 5 s of idling, ends it by
// typing quit, and reports that and its peak resident memory.
void measure_idle(const char* label, const std::string& binary, const std::vector<std::string>& args,
                  const std::string& quit) {
  char dir_template[] = "/tmp/boardkit-bench-XXXXXX";
  char* dir = mkdtemp(dir_template);
  if (!dir || access(binary.c_str(), X_OK) != 0) {
    std::printf("%s benchmark skipped: %s not built\n", label, binary.c_str());
    return;
  }
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::printf("%s benchmark skipped: no pseudo-terminal\n", label);
    return;
  }
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  drain(master, 1000);  // start-up and the first drawing
  double cpu0 = cpu_seconds(pid);
  auto t0 = Clock::now();
  drain(master, 5000);
  double cpu1 = cpu_seconds(pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();

  if (write(master, quit.data(), quit.size()) != static_cast<ssize_t>(quit.size())) kill(pid, SIGTERM);
  int status = 0;
  rusage ru{};
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (wait4(pid, &status, WNOHANG, &ru) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &ru);
      break;
    }
    drain(master, 20);
  }
  close(master);
  std::string rm = std::string("rm -rf '") + dir + "'";
  if (std::system(rm.c_str()) != 0) std::printf("could not remove %s\n", dir);

  double percent = 100.0 * (cpu1 - cpu0) / wall;
  if (percent < 0.001) percent = 0.001;  // below what can be measured
  std::string what = std::string(label) + " idle in real time, 5 s: CPU";
  report(what.c_str(), percent, "% core", 2.0, false);
  what = std::string(label) + " peak resident memory";
  report(what.c_str(), static_cast<double>(ru.ru_maxrss) / 1024.0, "MiB", 16.0, false);
}

}  // namespace

void bench_runner() {
  measure_idle("wexlink --line=sim", BOARDKIT_BINARY_DIR "/wexlink", {"--line=sim", "--board-dir=board"}, "\x1bx");
  // TELDEMO waiting for keys in its echo stage; Ctrl-] leaves the runner.
  measure_idle("tellurin telsvc teldemo", BOARDKIT_BINARY_DIR "/tellurin", {"telsvc", "teldemo"}, "\x1d");
}
