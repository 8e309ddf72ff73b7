#include "host/lib/term/exit_restore.h"

#include "host/lib/line/tty_rate.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace host {
namespace {

constexpr int kSlots = 8;

struct Entry {
  volatile sig_atomic_t used;
  int fd;
  int text_fd;
  termios found;
  termios current;
  bool has_current;
  unsigned rate;        // an exact rate set beside current (0: current's own speed)
  unsigned found_rate;  // the same for found
  char leave[128];
  char enter[128];
};

Entry entries[kSlots];
volatile sig_atomic_t resumes = 0;

constexpr int kFileSlots = 4;

// A file to remove at the end, by the process that registered it.
struct FileEntry {
  volatile sig_atomic_t used;
  pid_t owner;
  char path[256];
};

FileEntry files[kFileSlots];

void remove_files() {
  const pid_t me = getpid();
  for (FileEntry& f : files) {
    if (!f.used) continue;
    f.used = 0;
    if (f.owner == me) ::unlink(f.path);
  }
}

// The signals whose usual action ends the process.
constexpr int kFatal[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                          SIGPROF, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};

void write_text(int fd, const char* text) {
  std::size_t n = std::strlen(text);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, text + done, n - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

void put_back(const Entry& e) {
  write_text(e.text_fd, e.leave);
  tcsetattr(e.fd, TCSANOW, &e.found);
  if (e.found_rate) tty_set_exact_rate(e.fd, e.found_rate);
}

void copy_text(char (&to)[128], const char* text) {
  to[0] = '\0';
  if (text) {
    std::strncpy(to, text, sizeof to - 1);
    to[sizeof to - 1] = '\0';
  }
}

// Ends the process by sig with its usual action, the terminals restored.
void on_fatal(int sig) {
  int saved = errno;
  exit_restore_all();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // A signal whose usual action does not end the process (it was ignored
  // by the time it came): carry on.
  errno = saved;
}

// Sets each entry's own settings again after a stop.
void take_again() {
  for (int i = 0; i < kSlots; ++i) {
    const Entry& e = entries[i];
    if (!e.used) continue;
    if (e.has_current) tcsetattr(e.fd, TCSANOW, &e.current);
    if (e.has_current && e.rate) tty_set_exact_rate(e.fd, e.rate);
    write_text(e.text_fd, e.enter);
  }
  resumes = resumes + 1;
}

// Puts the terminals back, stops, and takes them again when continued.
void on_stop(int sig) {
  int saved = errno;
  for (int i = kSlots - 1; i >= 0; --i)
    if (entries[i].used) put_back(entries[i]);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(sig, &dfl, &mine);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(sig, &mine, nullptr);
  // SIGCONT waits (blocked here) and takes the terminals again once this
  // returns; a stop the system refused (an orphaned process group) has none.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (!sigismember(&pending, SIGCONT)) take_again();
  errno = saved;
}

void on_continue(int) {
  int saved = errno;
  take_again();
  errno = saved;
}

void handle(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // A fatal signal during a stop or a continue still finds the table whole.
  for (int other : kFatal) sigaddset(&sa.sa_mask, other);
  sigaddset(&sa.sa_mask, SIGTSTP);
  sigaddset(&sa.sa_mask, SIGCONT);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

int exit_restore_add(int fd, const termios& found, const char* leave, const char* enter, int text_fd) {
  for (int i = 0; i < kSlots; ++i) {
    Entry& e = entries[i];
    if (e.used) continue;
    e.fd = fd;
    e.text_fd = text_fd < 0 ? fd : text_fd;
    e.found = found;
    e.has_current = false;
    e.rate = 0;
    e.found_rate = tty_exact_rate(fd);
    copy_text(e.leave, leave);
    copy_text(e.enter, enter);
    e.used = 1;
    return i;
  }
  return -1;
}

namespace {

// Changes a slot's entry out of the handlers' sight: a signal meanwhile
// passes over it rather than reading it half changed.
template <typename Change>
void change_entry(int slot, Change change) {
  if (slot < 0 || slot >= kSlots) return;
  Entry& e = entries[slot];
  sig_atomic_t was = e.used;
  e.used = 0;
  change(e);
  e.used = was;
}

}  // namespace

void exit_restore_set_current(int slot, const termios& current) {
  change_entry(slot, [&](Entry& e) {
    e.current = current;
    e.has_current = true;
  });
}

void exit_restore_set_rate(int slot, unsigned bits_per_second) {
  change_entry(slot, [&](Entry& e) { e.rate = bits_per_second; });
}

void exit_restore_remove(int slot) {
  if (slot >= 0 && slot < kSlots) entries[slot].used = 0;
}

void exit_restore_all() {
  // The newest first: the state found is the one under everything later.
  for (int i = kSlots - 1; i >= 0; --i) {
    Entry& e = entries[i];
    if (!e.used) continue;
    e.used = 0;
    put_back(e);
  }
  remove_files();
}

int exit_restore_add_file(const char* path) {
  if (!path || std::strlen(path) >= sizeof files[0].path) return -1;
  for (int i = 0; i < kFileSlots; ++i) {
    FileEntry& f = files[i];
    if (f.used) continue;
    std::strcpy(f.path, path);
    f.owner = getpid();
    f.used = 1;
    return i;
  }
  return -1;
}

void exit_restore_remove_file(int slot) {
  if (slot >= 0 && slot < kFileSlots) files[slot].used = 0;
}

unsigned exit_restore_resumes() { return static_cast<unsigned>(resumes); }

void exit_restore_install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A normal end through exit() restores as well.
  std::atexit([] { exit_restore_all(); });
  for (int sig : kFatal) {
    // A signal ignored already (SIGHUP under nohup) stays ignored; a fault
    // cannot be ignored. The runners' frame sets SIGPIPE back to its default
    // first, so that it ends them as the other signals do.
    struct sigaction was {};
    sigaction(sig, nullptr, &was);
    if (was.sa_handler == SIG_IGN && sig != SIGABRT && sig != SIGSEGV) continue;
    handle(sig, on_fatal);
  }
  handle(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace host
