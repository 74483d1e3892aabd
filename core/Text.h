// Small helpers for the tool's 8-bit texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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

// `text` with the ASCII letters in lower case and every other byte as it is: names in the INI
// files compare without regard to case, whatever the locale.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Hexadecimal digits. Each text keeps the case of its format: the diagnostic log and the settings
// file write upper case, digests and the emulator's trace lower case.
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// Appends the two hexadecimal digits of `byte`, high half first.
inline void AppendHexByte(std::string& out, uint8_t byte, bool upper) {
  const char* digits = upper ? kHexDigitsUpper : kHexDigitsLower;
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// A table, not comparisons: firmware sections are megabytes of digits in no order a branch
// predictor can follow.
inline constexpr auto kHexNibbles = [] {
  struct Table {
    int8_t value[256];
  } table{};
  for (int c = 0; c < 256; ++c) {
    table.value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                     : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                     : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                            : int8_t{-1};
  }
  return table;
}();
// Value of one hexadecimal digit: "0"-"9" give 0-9, "A"-"F" and "a"-"f" give 10-15, anything
// else gives -1.
inline int HexNibble(char c) {
  return kHexNibbles.value[static_cast<unsigned char>(c)];
}

// Whether `bytes` are text in UTF-8 (ASCII included): well-formed sequences, no overlong forms,
// no surrogates, and no zero byte (which text never holds, and UTF-16 is full of).
inline bool IsUtf8Text(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(more) >= bytes.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// A name from an ESC or a catalogue (a family, a controller, a version label) as a user reads it:
// each control character (codes 0x00-0x1F and 0x7F) written as \xNN, and a backslash that would
// read as the start of such an escape (before "x", a backslash or a control character) doubled, so
// that two different names never look the same.
// Every other byte stays as it is: the text decodes as before (no byte of a multi-byte UTF-8 or
// GB18030 character is a control character).
inline std::string Unambiguous(std::string_view text) {
  // What comes after a backslash in the output that would make it read as an escape.
  const auto EscapeFollows = [](char next) {
    const auto n = static_cast<unsigned char>(next);
    return next == 'x' || next == '\\' || n < 0x20 || n == 0x7F;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHexByte(out, c, false);
    } else if (c == '\\' && i + 1 < text.size() && EscapeFollows(text[i + 1])) {
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// `text` with %1, %2, ... replaced by `values` in turn (the first of each mark).
inline std::string FillIn(std::string text, std::initializer_list<std::string> values) {
  int n = 0;
  for (const std::string& value : values) {
    const std::string mark = "%" + std::to_string(++n);
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  }
  return text;
}

}  // namespace vestrel
