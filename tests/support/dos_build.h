// The kit's real-mode DOS build (build-dos/, made by scripts/dosbuild.sh) for
// tests that run its program files.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The directory holding files (names in build-dos/), built there first when
// one is missing and the DOS tool chain is at hand; empty when they cannot
// be had. Test programs that start in parallel build it once, under a lock.
std::string dos_build_dir(const std::vector<std::string>& files);

}  // namespace testsupport
