#include "host/lib/exit_restore.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace host {
namespace {

constexpr int kSlots = 8;

struct Entry {
  volatile sig_atomic_t used;
  int fd;
  termios saved;
  char text[128];
};

Entry entries[kSlots];

void restore_entry(Entry& e) {
  if (!e.used) return;
  e.used = 0;
  std::size_t n = std::strlen(e.text);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(e.fd, e.text + done, n - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  tcsetattr(e.fd, TCSANOW, &e.saved);
}

void on_signal(int sig) {
  exit_restore_all();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void copy_text(Entry& e, const char* text) {
  e.text[0] = '\0';
  if (text) {
    std::strncpy(e.text, text, sizeof e.text - 1);
    e.text[sizeof e.text - 1] = '\0';
  }
}

}  // namespace

int exit_restore_add(int fd, const termios& saved, const char* text_before) {
  for (int i = 0; i < kSlots; ++i) {
    Entry& e = entries[i];
    if (e.used) continue;
    e.fd = fd;
    e.saved = saved;
    copy_text(e, text_before);
    e.used = 1;
    return i;
  }
  return -1;
}

void exit_restore_set_text(int slot, const char* text_before) {
  if (slot < 0 || slot >= kSlots) return;
  Entry& e = entries[slot];
  sig_atomic_t was = e.used;
  e.used = 0;
  copy_text(e, text_before);
  e.used = was;
}

void exit_restore_remove(int slot) {
  if (slot >= 0 && slot < kSlots) entries[slot].used = 0;
}

void exit_restore_all() {
  // The newest first: the state found is the one under everything later.
  for (int i = kSlots - 1; i >= 0; --i) restore_entry(entries[i]);
}

void exit_restore_install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A normal end through exit() restores as well.
  std::atexit([] { exit_restore_all(); });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

}  // namespace host
