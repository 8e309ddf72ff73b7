#include "tests/support/dos_build.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {
namespace {

bool on_path(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::string dos_build_dir(const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  const std::string dir = std::string(BOARDKIT_SOURCE_DIR) + "/build-dos";
  auto complete = [&] {
    for (const std::string& f : files)
      if (!fs::exists(dir + "/" + f)) return false;
    return true;
  };
  if (!complete() && on_path("clang++") && on_path("ld.lld")) {
    // One test program builds under the lock, the others find the files
    // there once they have it.
    std::string present;
    for (const std::string& f : files) present += " [ -f '" + dir + "/" + f + "' ] &&";
    const std::string lock = std::string(BOARDKIT_BINARY_DIR) + "/dosbuild.lock";
    const std::string build = std::string(BOARDKIT_SOURCE_DIR) + "/scripts/dosbuild.sh";
    std::system(
        ("flock '" + lock + "' sh -c \"" + present + " exit 0; '" + build + "' '" + dir + "' >/dev/null\"").c_str());
  }
  return complete() ? dir : std::string();
}

}  // namespace testsupport
