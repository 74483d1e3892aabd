// Small helpers for the tool's 8-bit texts.
#pragma once

#include <string>

namespace vestrel {

// Removes every character of code 0x20 (blank) or below from both ends: the rule for the ESC's
// identity texts wherever they are read or compared.
inline std::string TrimControl(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
    --end;
  return text.substr(begin, end - begin);
}

}  // namespace vestrel
