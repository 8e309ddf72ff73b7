#include "tests/support/dos_build.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

namespace fs = std::filesystem;

const std::vector<std::string>& dos_programs() {
  static const std::vector<std::string> programs = {"WEXLINK.COM",  "TELSVC.COM",  "TELDEMO.COM",
                                                    "FEEDKEYS.COM", "SCRDUMP.COM", "VOLTS.COM",
                                                    "IDENT.COM",    "SVCCALL.COM", "GUARD.COM"};
  return programs;
}

bool on_path(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string dos_build_dir(const std::string& source_dir, const std::string& binary_dir) {
  const std::string dir = source_dir + "/build-dos";
  auto complete = [&] {
    for (const std::string& p : dos_programs())
      if (!fs::exists(dir + "/" + p)) return false;
    return true;
  };
  if (!complete() && on_path("clang++") && on_path("ld.lld")) {
    std::string missing;
    for (const std::string& p : dos_programs()) missing += " [ -f '" + dir + "/" + p + "' ] &&";
    const std::string lock = binary_dir + "/dosbuild.lock";
    const std::string build = source_dir + "/scripts/dosbuild.sh";
    std::system(
        ("flock '" + lock + "' sh -c \"" + missing + " exit 0; '" + build + "' '" + dir + "' >/dev/null\"").c_str());
  }
  return complete() ? dir : std::string();
}

}  // namespace testsupport
