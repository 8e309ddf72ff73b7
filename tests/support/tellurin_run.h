// The tellurin runner started as a child process of a test: its arguments,
// bytes on its standard input, and what it wrote and how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs BOARDKIT_BINARY_DIR/tellurin with args, input on its standard input.
// on_err sees standard error as it grows (it may write to the process
// through the pty it names); the run is given up after a generous wall time.
Ran run_tellurin(const std::vector<std::string>& args, const std::string& input,
                 const std::function<void(const std::string& err_so_far)>& on_err = nullptr);

}  // namespace testsupport
