// The runners as a person uses them: started on a pseudo-terminal of 80x25
// in real time (wexlink against the simulated board, tellurin with TELDEMO
// waiting for keys, and the same with the real-mode builds as program files
// on the CPU core), left idle, then ended from the keyboard. Reports their
// processor use and wake-ups while idle and their own peak resident memory
// (VmHWM, read while they run: a forked child's ru_maxrss also counts the
// parent it was forked from). The start-up of a program file: `tellurin
// --cpu=186 HELLO.COM` to its end, and the peak memory of the same start-up
// by one that then waits for a key. Then wexlink with a script in virtual time:
// the time it takes to start and show its help, the wall time (the best of
// a few runs) and memory of scripted downloads, and the host instructions it
// spends per line byte (counted by callgrind, so the figure does not depend
// on the machine's load).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benches.h"
#include "tests/support/dos_build.h"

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

// A "Name:   value kB" field of /proc/PID/status, or -1.
long status_field(pid_t pid, const std::string& task, const char* name) {
  std::ifstream f("/proc/" + std::to_string(pid) + task + "/status");
  std::string line;
  std::size_t n = std::strlen(name);
  while (std::getline(f, line))
    if (line.compare(0, n, name) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return -1;
}

// The name the process runs under (its program's file name).
std::string comm(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

// The process's own peak resident memory in MiB.
double peak_mib(pid_t pid) { return static_cast<double>(status_field(pid, "", "VmHWM:")) / 1024.0; }

// How often the process's threads have gone to sleep and been woken.
long wakeups(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string task = "/task/" + t.path().filename().string();
    n += std::max(0L, status_field(pid, task, "voluntary_ctxt_switches:")) +
         std::max(0L, status_field(pid, task, "nonvoluntary_ctxt_switches:"));
  }
  return n;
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

constexpr int kIdleSeconds = 30;
// The peak memory a runner may reach with the CPU core loaded (8 MiB).
constexpr double kProgramFilePeakMib = 8.0;
constexpr int kWallRuns = 5;  // scripted runs whose best wall time is reported

// Starts binary with args on an 80x25 pseudo-terminal in a fresh directory,
// lets it settle, measures its processor use and wake-ups over 30 s of
// idling, ends it by typing quit, and reports those and its peak resident
// memory.
void measure_idle(const char* label, const std::string& binary, const std::vector<std::string>& args,
                  const std::string& quit, double peak_goal_mib = 4.0 * 1000 * 1000 / (1024 * 1024)) {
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
  long woken0 = wakeups(pid);
  auto t0 = Clock::now();
  drain(master, kIdleSeconds * 1000);
  double cpu1 = cpu_seconds(pid);
  long woken1 = wakeups(pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double peak = peak_mib(pid);
  int early = 0;
  if (waitpid(pid, &early, WNOHANG) == pid) {
    close(master);
    std::filesystem::remove_all(dir);
    std::printf("%-60s %12s\n", (std::string(label) + " ended before its idle was measured").c_str(), "failed");
    return;
  }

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

  const double percent = 100.0 * (cpu1 - cpu0) / wall;
  std::string what = std::string(label) + " idle in real time, 30 s: CPU";
  report(what.c_str(), percent, "% core", 0.02, false);
  what = std::string(label) + " idle wake-ups";
  report(what.c_str(), static_cast<double>(woken1 - woken0) / wall, "per s", 1.0, false);
  what = std::string(label) + " peak resident memory (own VmHWM)";
  report(what.c_str(), peak, "MiB", peak_goal_mib, false);
}

// A scripted wexlink run in virtual time in a fresh directory: the board
// holds a file of size bytes and WEXLINK downloads it at 115200 bit/s.
struct ScriptedRun {
  bool ok = false;
  double wall_s = 0;
  double peak_mib = 0;
  long long instructions = -1;  // under callgrind
};

// Under callgrind the instructions are counted; with watch_memory the
// runner's peak memory is read while it runs (which makes the end known up
// to 2 ms late: the wall time of such a run is not the one reported).
ScriptedRun scripted_download(const std::string& binary, std::size_t size, bool callgrind, bool watch_memory) {
  ScriptedRun run;
  char dir_template[] = "/tmp/boardkit-bench-XXXXXX";
  char* d = mkdtemp(dir_template);
  if (!d) return run;
  const std::string dir = d;
  std::filesystem::create_directory(dir + "/board");
  {
    std::ofstream(dir + "/wexlink.ini") << "xfrbaud=115200\nuploadcmd=rx -b 115200 %s\n"
                                           "downloadcmd=sx -b 115200 %s\nchardelay=1\n";
    std::ofstream data(dir + "/board/big.bin", std::ios::binary);
    std::string block(4096, '\0');
    unsigned x = 11;
    for (std::size_t done = 0; done < size; done += block.size()) {
      for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
      data.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
    }
    std::ofstream(dir + "/s.txt") << "expect AltX-quit 10\nkey alt-d\ntype big.bin\\r\nexpect OK 3600\nkey alt-x\n";
  }
  std::vector<std::string> args;
  if (callgrind) args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=cg.txt"};
  for (const char* a : {"--headless", "--script=s.txt", "--board-dir=board"}) args.push_back(a);
  args.insert(args.begin() + (callgrind ? 4 : 0), binary);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  const std::string runner = std::filesystem::path(binary).filename().string();
  if (!watch_memory) waitpid(pid, &status, 0);
  while (watch_memory && waitpid(pid, &status, WNOHANG) == 0) {
    // Only once the child is the runner: before its exec it is a copy of
    // this process, whose memory is not the runner's.
    if (comm(pid) == runner) run.peak_mib = std::max(run.peak_mib, peak_mib(pid));
    usleep(2000);
  }
  run.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(dir + "/big.bin") &&
           std::filesystem::file_size(dir + "/big.bin") >= size;
  if (callgrind) {
    std::ifstream log(dir + "/cg.txt");
    std::string line;
    while (std::getline(log, line)) {
      std::size_t at = line.find("Collected :");
      if (at != std::string::npos) run.instructions = std::atoll(line.c_str() + at + 11);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return run;
}

// The wall time from starting binary with args to its end, the best of a
// few runs; -1 when a run does not end with exit code 0.
double startup_seconds(const std::string& binary, const std::vector<std::string>& args) {
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// A guest program of the CPU tests as a program file of that name in dir.
std::string program_file(const std::string& dir, const char* guest, const char* name) {
  const std::string path = dir + "/" + name;
  std::error_code ec;
  std::filesystem::copy_file(std::string(BOARDKIT_BINARY_DIR) + "/guest/" + guest + ".bin", path,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? std::string() : path;
}

void bench_program_files(const std::string& tellurin) {
  char dir_template[] = "/tmp/boardkit-bench-XXXXXX";
  const char* d = mkdtemp(dir_template);
  if (!d || access(tellurin.c_str(), X_OK) != 0) {
    std::printf("%-60s %12s\n", "program-file start-up (tellurin not built)", "skipped");
    return;
  }
  const std::string dir = d;
  const std::string hello = program_file(dir, "hello", "HELLO.COM");
  const std::string keyend = program_file(dir, "keyend", "KEYEND.COM");
  if (hello.empty() || keyend.empty()) {
    std::printf("%-60s %12s\n", "program-file start-up (no guest programs)", "skipped");
  } else {
    // A program file that prints a line and ends.
    const double start = startup_seconds(tellurin, {"--cpu=186", hello});
    if (start > 0) {
      report("tellurin --cpu=186 HELLO.COM start-up to its end", start * 1000, "ms", 4.0, false);
    } else {
      std::printf("%-60s %12s\n", "tellurin --cpu=186 HELLO.COM", "failed");
    }
    // Its peak memory: the same start-up by a program file that then waits
    // for a key, read while it waits.
    measure_idle("tellurin --cpu=186 KEYEND.COM", tellurin, {"--cpu=186", keyend}, "x", kProgramFilePeakMib);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void bench_scripted(const std::string& binary) {
  if (access(binary.c_str(), X_OK) != 0) {
    std::printf("scripted wexlink benchmarks skipped: %s not built\n", binary.c_str());
    return;
  }
  // `wexlink /?` prints WEXLINK's help and ends.
  double start = startup_seconds(binary, {"--headless", "/?"});
  if (start > 0) report("wexlink /? start-up to the end of its help", start * 1000, "ms", 2.0, false);

  // The best of a few runs: the run is the same every time, and what varies
  // is how much of the machine others take meanwhile.
  double wall = 0;
  bool all_ok = true;
  for (int i = 0; i < kWallRuns; ++i) {
    ScriptedRun run = scripted_download(binary, 1 << 20, false, false);
    all_ok = all_ok && run.ok;
    if (i == 0 || run.wall_s < wall) wall = run.wall_s;
  }
  if (!all_ok) std::printf("scripted 1 MiB download did not end OK\n");
  report("wexlink --script 1 MiB download at 115200 (virtual time), wall", wall, "s", 0.15, false);
  ScriptedRun mib = scripted_download(binary, 1 << 20, false, true);
  if (!mib.ok) std::printf("scripted 1 MiB download did not end OK\n");
  report("wexlink --script 1 MiB download, peak resident memory", mib.peak_mib, "MiB",
         4.0 * 1000 * 1000 / (1024 * 1024), false);
  ScriptedRun eight = scripted_download(binary, 8 << 20, false, true);
  if (!eight.ok) std::printf("scripted 8 MiB download did not end OK\n");
  report("wexlink --script 8 MiB download, peak memory over the 1 MiB one", eight.peak_mib / mib.peak_mib, "ratio",
         1.05, false);

  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) {
    std::printf("%-60s skipped (needs valgrind)\n", "host instructions per line byte");
    return;
  }
  // Two sizes, so that start-up and the end fall out of the difference.
  const std::size_t small = 16 * 1024, large = 80 * 1024;
  ScriptedRun a = scripted_download(binary, small, true, false);
  ScriptedRun b = scripted_download(binary, large, true, false);
  if (!a.ok || !b.ok || a.instructions < 0 || b.instructions < 0) {
    std::printf("%-60s failed under callgrind\n", "host instructions per line byte");
    return;
  }
  const double line_bytes = static_cast<double>(large - small) / 128 * 133;  // a block and its answer
  report("wexlink download, host instructions per line byte (callgrind)",
         static_cast<double>(b.instructions - a.instructions) / line_bytes, "instr", 1000, false);
}

}  // namespace

void bench_runner() {
  measure_idle("wexlink --line=sim", BOARDKIT_BINARY_DIR "/wexlink", {"--line=sim", "--board-dir=board"}, "\x1bx");
  // TELDEMO waiting for keys in its echo stage; Ctrl-] leaves the runner.
  measure_idle("tellurin telsvc teldemo", BOARDKIT_BINARY_DIR "/tellurin", {"telsvc", "teldemo"}, "\x1d");
  // The same waits by the real-mode builds, as program files on the CPU core.
  const std::string dos = testsupport::dos_build_dir(BOARDKIT_SOURCE_DIR, BOARDKIT_BINARY_DIR);
  if (dos.empty()) {
    std::printf("%-60s %12s\n", "program-file idle (no build-dos)", "skipped");
  } else {
    measure_idle("wexlink --program=WEXLINK.COM", BOARDKIT_BINARY_DIR "/wexlink",
                 {"--line=sim", "--board-dir=board", "--program=" + dos + "/WEXLINK.COM"}, "\x1bx",
                 kProgramFilePeakMib);
    measure_idle("tellurin TELSVC.COM TELDEMO.COM", BOARDKIT_BINARY_DIR "/tellurin",
                 {"--cpu=386", dos + "/TELSVC.COM", dos + "/TELDEMO.COM"}, "\x1d", kProgramFilePeakMib);
  }
  bench_program_files(BOARDKIT_BINARY_DIR "/tellurin");
  bench_scripted(BOARDKIT_BINARY_DIR "/wexlink");
}
