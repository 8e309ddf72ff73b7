#include "tests/support/bcc_build.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/dos_build.h"

namespace testsupport {

const char kBccMissing[] = "bcc is not installed (scripts/deps.sh installs Debian's bcc, bin86 and elks-libc)";

bool bcc_available() { return on_path("bcc"); }

bool bcc_build(const std::string& source, const std::string& out, const std::vector<std::string>& includes,
               std::string* why) {
  if (!bcc_available()) {
    *why = kBccMissing;
    return false;
  }
  std::string cmd = "bcc -Md -0";
  for (const std::string& dir : includes) cmd += " -I'" + dir + "'";
  cmd += " -o '" + out + "' '" + source + "' 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    *why = "cannot start bcc";
    return false;
  }
  std::string said;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) {
    *why = "bcc failed on " + source + ": " + said;
    return false;
  }
  return true;
}

}  // namespace testsupport
