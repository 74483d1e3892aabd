// Hexadecimal text of the firmware sections.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/Text.h"

namespace vestrel {

// Decodes pairs of hexadecimal digits (high half first) into `out`. Returns -1 when the text is
// shorter than 2 characters or holds a character that is not a hexadecimal digit, -2 when its
// length is odd, and otherwise the number of bytes written (half the text length). When it
// returns -1 partway, the bytes decoded before the bad pair stay written. `out` must have room for
// half the text length; a smaller buffer is refused with -1 before anything is written.
int64_t HexToBytes(std::string_view text, std::span<uint8_t> out);

}  // namespace vestrel
