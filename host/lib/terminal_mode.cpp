#include "host/lib/terminal_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/lib/exit_restore.h"

namespace host {
namespace {

struct Speed {
  double rate;
  speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134.5, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

speed_t termios_speed(double bits_per_second) {
  if (!(bits_per_second > 0)) return B0;
  const Speed* best = &kSpeeds[0];
  double best_err = 1e300;
  for (const Speed& s : kSpeeds) {
    double err = std::fabs(std::log(bits_per_second / s.rate));
    if (err < best_err) best_err = err, best = &s;
  }
  return best->code;
}

void termios_apply_format(termios* t, const mach::LineFormat& f) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | INPCK | IGNPAR);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  t->c_cflag |= CREAD | CLOCAL;
  switch (f.data_bits) {
    case 5:
      t->c_cflag |= CS5;
      break;
    case 6:
      t->c_cflag |= CS6;
      break;
    case 7:
      t->c_cflag |= CS7;
      break;
    default:
      t->c_cflag |= CS8;
      break;
  }
  switch (f.parity) {
    case 'O':
      t->c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t->c_cflag |= PARENB;
      break;
    case 'M':
      t->c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      t->c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (f.stop_bits >= 2) t->c_cflag |= CSTOPB;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
  speed_t sp = termios_speed(f.bits_per_second);
  cfsetispeed(t, sp);
  cfsetospeed(t, sp);
}

termios raw_terminal(const termios& found, RawOutput output) {
  termios t = found;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  if (output == RawOutput::Raw) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool TerminalMode::take(int fd, std::string* error, const char* leave, const char* enter, int text_fd) {
  restore();
  if (!isatty(fd) || tcgetattr(fd, &found_) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  fd_ = fd;
  text_fd_ = text_fd < 0 ? fd : text_fd;
  leave_ = leave ? leave : "";
  exit_restore_install_handlers();
  slot_ = exit_restore_add(fd, found_, leave, enter, text_fd_);
  return true;
}

bool TerminalMode::set(const termios& t) {
  if (fd_ < 0) return false;
  exit_restore_set_current(slot_, t);
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool TerminalMode::set_format(const mach::LineFormat& format) {
  termios t{};
  if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return false;
  termios_apply_format(&t, format);
  return set(t);
}

void TerminalMode::restore() {
  if (fd_ < 0) return;
  // Out of the table only once done: a signal meanwhile puts it back once more.
  std::size_t done = 0;
  while (done < leave_.size()) {
    ssize_t n = ::write(text_fd_, leave_.data() + done, leave_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(fd_, TCSANOW, &found_);
  exit_restore_remove(slot_);
  slot_ = -1;
  fd_ = -1;
}

}  // namespace host
