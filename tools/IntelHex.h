// Firmware images for the authoring tool: Intel HEX text or raw binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::authoring {

// Images larger than this are refused (an ESC's flash is far smaller; a stray extended address
// record must not make the tool allocate gigabytes).
constexpr size_t kMaxImageSize = 16 * 1024 * 1024;

struct HexImage {
  std::string error;  // "" on success
  uint32_t baseAddress = 0;
  std::vector<uint8_t> bytes;  // from the lowest address written to the highest; gaps are 0xFF
};

// Intel HEX: records ":LLAAAATT<data>CC" with their checksums, data (00), end of file (01),
// extended segment (02) and extended linear (04) address records; start address records (03, 05)
// are accepted and ignored. Overlapping data and a missing end-of-file record are errors.
HexImage ParseIntelHex(std::string_view text, size_t maxSize = kMaxImageSize);

// Intel HEX text of an image at `baseAddress`, 16 data bytes a record, CR LF line ends.
std::string WriteIntelHex(std::span<const uint8_t> bytes, uint32_t baseAddress = 0);

// True when the content reads as Intel HEX text: it starts with ':' and holds only record
// characters and line ends.
bool LooksLikeIntelHex(std::string_view content);

// Reads an image file: Intel HEX for the extensions .hex, .ihx and .ihex, raw binary for .bin,
// otherwise by content. `error` is "" on success.
struct ImageFile {
  std::string error;
  bool intelHex = false;
  std::vector<uint8_t> bytes;
};
ImageFile ReadImageFile(const std::string& path);

}  // namespace vestrel::authoring
