/*
 * Finds the longest input and output report of a HID report descriptor by walking its short items.
 * Globals holds the current report size, count and ID; push and pop items save and restore it.
 * Each Input or Output main item adds size × count bits to its report ID's total, and the largest
 * total of each kind becomes a byte length that includes the ID byte.
 */
#include "hid/ReportDescriptor.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace vestrel {

namespace {

struct Globals {
  uint32_t reportSize = 0;   // bits per field
  uint32_t reportCount = 0;  // fields
  uint32_t reportId = 0;
};

// Little-endian, so the bytes 0x34 0x12 give 0x1234; a size of 0 gives 0.
uint32_t ItemValue(const uint8_t* data, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i)
    value |= static_cast<uint32_t>(data[i]) << (8 * i);
  return value;
}

// For example, 12 bits: (12 + 7) / 8 = 2 bytes, plus the ID byte = 3.
uint16_t BytesWithId(uint64_t bits) {
  const uint64_t bytes = (bits + 7) / 8 + 1;
  return static_cast<uint16_t>(std::min<uint64_t>(bytes, 0xFFFF));
}

}  // namespace

std::optional<ReportLengths> ParseReportDescriptor(const uint8_t* descriptor, size_t length) {
  if (!descriptor && length > 0) return std::nullopt;
  Globals globals;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> outputBits;
  std::map<uint32_t, uint64_t> inputBits;
  ReportLengths result;

  size_t pos = 0;
  while (pos < length) {
    const uint8_t prefix = descriptor[pos];
    if (prefix == 0xFE) {  // long item: size, tag, data; carries nothing we need
      if (pos + 3 > length) return std::nullopt;
      const size_t dataSize = descriptor[pos + 1];
      if (pos + 3 + dataSize > length) return std::nullopt;
      pos += 3 + dataSize;
      continue;
    }
    // A size code of 3 means 4 data bytes. For example, prefix 0x75 has size 1, type 1 (global)
    // and tag 7 (report size).
    const size_t sizeCode = prefix & 0x03;
    const size_t size = sizeCode == 3 ? 4 : sizeCode;
    if (pos + 1 + size > length) return std::nullopt;
    const uint32_t value = ItemValue(descriptor + pos + 1, size);
    const uint8_t type = (prefix >> 2) & 0x03;
    const uint8_t tag = prefix >> 4;
    pos += 1 + size;

    if (type == 0) {  // main
      // Only tags 8 (Input) and 9 (Output) count; Feature and collection items are skipped.
      const uint64_t bits = static_cast<uint64_t>(globals.reportSize) * globals.reportCount;
      if (tag == 0x8) inputBits[globals.reportId] += bits;
      if (tag == 0x9) outputBits[globals.reportId] += bits;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x7:
          globals.reportSize = value;
          break;
        case 0x8:
          globals.reportId = value;
          // Any Report ID item marks the descriptor as numbered, even one with value 0.
          result.numbered = true;
          break;
        case 0x9:
          globals.reportCount = value;
          break;
        case 0xA:
          stack.push_back(globals);
          break;
        case 0xB:
          // A pop with no push before it is malformed.
          if (stack.empty()) return std::nullopt;
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    }
  }

  // Items before any Report ID item total under ID 0.
  for (const auto& [id, bits] : outputBits) {
    if (bits > 0) result.output = std::max(result.output, BytesWithId(bits));
  }
  for (const auto& [id, bits] : inputBits) {
    if (bits > 0) result.input = std::max(result.input, BytesWithId(bits));
  }
  return result;
}

std::optional<ReportLengths> ReadHidrawReportLengths(const std::string& devicePath) {
  const std::string prefix = "/dev/";
  if (devicePath.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string node = devicePath.substr(prefix.size());
  // Only a single node name under /dev that starts with "hidraw" is accepted, so the sysfs path
  // stays inside /sys/class/hidraw.
  if (node.rfind("hidraw", 0) != 0 || node.find('/') != std::string::npos) return std::nullopt;
  std::ifstream file("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  if (!file) return std::nullopt;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  // An empty file parses to all-zero lengths, not to nothing.
  return ParseReportDescriptor(bytes.data(), bytes.size());
}

}  // namespace vestrel
