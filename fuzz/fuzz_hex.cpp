// Hexadecimal text: HexToBytes with its promises (count, partial writes, nothing beyond half the
// text), and the authoring tool's Intel HEX reader with a write-and-read-back check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "firmware/Utils.h"
#include "tools/IntelHex.h"

using namespace vestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Exactly half the text in size: an overrun shows as an address error.
  std::vector<uint8_t> out(size / 2);
  const int64_t result = HexToBytes(text, out);
  if (size < 2) {
    if (result != -1) std::abort();
  } else if (size % 2 != 0) {
    if (result != -2) std::abort();
  } else if (result >= 0) {
    if (result != static_cast<int64_t>(size / 2)) std::abort();
    for (size_t i = 0; i < out.size(); ++i) {
      const int high = HexNibble(text[2 * i]);
      const int low = HexNibble(text[2 * i + 1]);
      if (high < 0 || low < 0 || out[i] != ((high << 4) | low)) std::abort();
    }
  } else if (result != -1) {
    std::abort();
  }

  const authoring::HexImage image = authoring::ParseIntelHex(text, 1 << 20);
  if (image.error.empty()) {
    if (image.bytes.empty() || image.bytes.size() > (1 << 20)) std::abort();
    const authoring::HexImage again =
        authoring::ParseIntelHex(authoring::WriteIntelHex(image.bytes, image.baseAddress), 1 << 20);
    if (!again.error.empty() || again.bytes != image.bytes ||
        again.baseAddress != image.baseAddress)
      std::abort();
  }
  return 0;
}
