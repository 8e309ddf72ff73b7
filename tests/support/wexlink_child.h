// The wexlink runner started as a child process of a test, its standard
// input on /dev/null and its standard output and error on pipes that the
// test reads as they fill.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class WexlinkChild {
 public:
  // Starts BOARDKIT_BINARY_DIR/wexlink with args.
  explicit WexlinkChild(const std::vector<std::string>& args);
  ~WexlinkChild();
  WexlinkChild(const WexlinkChild&) = delete;
  WexlinkChild& operator=(const WexlinkChild&) = delete;

  // Reads what is available for up to ms milliseconds.
  void pump(int ms);
  bool open_pipes() const { return out_fd_ >= 0 || err_fd_ >= 0; }
  // Waits until standard error holds text; false at the deadline.
  bool wait_stderr(const std::string& text, int seconds);
  // Waits for the end; the exit code, 128+signal, or -1 at the deadline.
  int wait(int seconds);

  pid_t pid() const { return pid_; }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1, err_fd_ = -1;
};

}  // namespace testsupport
