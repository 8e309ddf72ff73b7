// The lines of --help, the same in both runners: an option's head at
// column 2 and its text from a column on, wrapped before column 80.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// One help entry: head ("--log=FILE") at column 2, text from column col on,
// wrapped at the last blank before column 80; "\n" in text starts a new line.
std::string help_entry(const std::string& head, const std::string& text, std::size_t col);

// A text wrapped at the last blank before column 80.
std::string wrap80(std::string text);

}  // namespace host
