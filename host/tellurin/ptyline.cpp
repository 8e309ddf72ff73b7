#include "host/tellurin/ptyline.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tellurin {

namespace {
struct Speed {
  int rate;
  speed_t code;
};
const Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
                         {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
                         {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
                         {57600, B57600},   {115200, B115200}, {230400, B230400}};
}  // namespace

unsigned nearest_tty_speed(double bps, int* rate) {
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds)
    if (std::fabs(s.rate - bps) < std::fabs(best->rate - bps)) best = &s;
  if (rate) *rate = best->rate;
  return static_cast<unsigned>(best->code);
}

PtyLine::~PtyLine() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtyLine::open(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* n = ptsname(master_);
  if (!n) {
    *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  name_ = n;
  slave_ = ::open(n, O_RDWR | O_NOCTTY);
  if (slave_ < 0) {
    *error = "cannot open " + name_ + ": " + std::strerror(errno);
    return false;
  }
  int fl = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, fl | O_NONBLOCK);
  set_format(mach::LineFormat{});
  return true;
}

void PtyLine::set_format(const mach::LineFormat& f) {
  if (slave_ < 0) return;
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB));
  switch (f.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (f.parity == 'E' || f.parity == 'O') t.c_cflag |= PARENB;
  if (f.parity == 'O') t.c_cflag |= PARODD;
  if (f.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_cflag |= CLOCAL | CREAD;
  if (f.bits_per_second > 0) {
    speed_t sp = static_cast<speed_t>(nearest_tty_speed(f.bits_per_second));
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
  }
  tcsetattr(slave_, TCSANOW, &t);
}

void PtyLine::write_byte(std::uint8_t byte) {
  if (master_ < 0) return;
  for (int tries = 0; tries < 100; ++tries) {
    ssize_t w = ::write(master_, &byte, 1);
    if (w == 1) return;
    if (w < 0 && errno != EAGAIN && errno != EINTR) return;
    usleep(1000);
  }
}

}  // namespace tellurin
