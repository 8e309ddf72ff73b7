// The kit's real-mode builds for the tests that run them (in DOSBox or on
// the CPU core): the directory build-dos of the source tree, built there by
// scripts/dosbuild.sh when programs are missing and the tools are at hand.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The program files the DOS build makes (the kit's programs and the test helpers).
const std::vector<std::string>& dos_programs();

// The directory holding every one of dos_programs(), built when some are
// missing; empty when they cannot be had. Test programs start in parallel:
// one builds under a lock in binary_dir, the others find the files there
// once they have it.
std::string dos_build_dir(const std::string& source_dir, const std::string& binary_dir);

// Whether tool is a command on PATH.
bool on_path(const std::string& tool);

}  // namespace testsupport
