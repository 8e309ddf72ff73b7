// C programs for the boards built by the tests with Debian's 8086 C
// compiler: bcc -Md -0, a .COM program with bcc's own DOS library.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Whether Debian's bcc is on the path: without it the tests that need it
// are skipped; with it, a program that does not build is a failure.
bool bcc_available();
// Why a test is skipped when it is not.
extern const char kBccMissing[];

// Builds source into out (a .COM file), with the include folders given;
// false with the compiler's words in *why when bcc is missing or refuses.
bool bcc_build(const std::string& source, const std::string& out, const std::vector<std::string>& includes,
               std::string* why);

}  // namespace testsupport
