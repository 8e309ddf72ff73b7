#include "host/lib/run/help_text.h"

namespace host {

std::string help_entry(const std::string& head, const std::string& text, std::size_t col) {
  std::string out = "  " + head;
  if (out.size() + 1 > col)
    out += "\n" + std::string(col, ' ');
  else
    out += std::string(col - out.size(), ' ');
  const std::size_t width = 80 - col;
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    std::string part = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    while (part.size() > width) {
      const std::size_t cut = part.rfind(' ', width);
      if (cut == std::string::npos) break;
      out += part.substr(0, cut) + "\n" + std::string(col, ' ');
      part = part.substr(cut + 1);
    }
    out += part + "\n";
    if (nl == std::string::npos) return out;
    out += std::string(col, ' ');
    from = nl + 1;
  }
}

std::string wrap80(std::string text) {
  std::string out;
  while (text.size() > 80) {
    const std::size_t cut = text.rfind(' ', 80);
    if (cut == std::string::npos) break;
    out += text.substr(0, cut) + "\n";
    text = text.substr(cut + 1);
  }
  return out + text + "\n";
}

}  // namespace host
