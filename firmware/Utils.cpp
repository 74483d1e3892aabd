/*
 * Turns the hexadecimal text of firmware sections into bytes, one byte for each pair of digits.
 */
#include "firmware/Utils.h"

namespace vestrel {

int64_t HexToBytes(std::string_view text, std::span<uint8_t> out) {
  // A single character gets -1 rather than -2, because this test runs before the odd-length one.
  if (text.size() < 2) return -1;
  if (text.size() % 2 != 0) return -2;
  const size_t count = text.size() / 2;
  if (out.size() < count) return -1;
  for (size_t i = 0; i < count; ++i) {
    const int high = HexNibble(text[2 * i]);
    const int low = HexNibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    // For "3F", high is 3 and low is 15, which gives (3 << 4) | 15 = 0x3F.
    out[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return static_cast<int64_t>(count);
}

}  // namespace vestrel
