/*
 * Converts firmware images between Intel HEX text and flat byte arrays, and reads image files from
 * disk. ParseIntelHex checks each record and collects the data records at their absolute
 * addresses. It then sorts them, refuses overlaps and oversized spans, and lays them out in one
 * buffer with 0xFF in the gaps. WriteIntelHex goes the other way, emitting data records plus
 * extended linear address records. ReadImageFile picks the format by extension, asks
 * LooksLikeIntelHex for other names, and hands HEX text to ParseIntelHex.
 */
#include "tools/IntelHex.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/Paths.h"
#include "firmware/Utils.h"

namespace vestrel::authoring {
namespace {

// One data record at its absolute address: the last extended address plus the record's 16-bit
// offset.
struct Record {
  uint64_t address;
  std::vector<uint8_t> data;
};

std::string LineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// Only '/' counts as a separator, and a dot before it belongs to a directory: "fw.d/image" gives
// "", and "FW.HEX" gives "hex".
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace

HexImage ParseIntelHex(std::string_view text, size_t maxSize) {
  HexImage image;
  std::vector<Record> records;
  uint64_t upper = 0;  // from the extended address records
  bool ended = false;
  size_t lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size() && !ended) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Moves past the newline; on a last line without one, pos goes past the end and the loop
    // stops.
    pos = end + 1;
    ++lineNumber;
    // Trailing CR, spaces and tabs are dropped so that CR LF files parse, and blank lines are
    // skipped.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() != ':') {
      image.error = LineError(lineNumber, "a record must start with ':'");
      return image;
    }
    line.remove_prefix(1);
    // Ten hex digits are the five fixed bytes: count, two address bytes, type and checksum.
    if (line.size() < 10 || line.size() % 2 != 0) {
      image.error = LineError(lineNumber, "record too short or of odd length");
      return image;
    }
    std::vector<uint8_t> bytes(line.size() / 2);
    if (HexToBytes(line, bytes) < 0) {
      image.error = LineError(lineNumber, "not hexadecimal");
      return image;
    }
    const size_t count = bytes[0];
    // E.g. a count of 2 needs 7 bytes, which is 14 hex digits after the colon.
    if (bytes.size() != count + 5) {
      image.error = LineError(lineNumber, "byte count does not match the record");
      return image;
    }
    // All bytes, including the checksum, must sum to 0 mod 256: for ":0100000041BE",
    // 01+00+00+00+41 is 0x42, and 0x42+0xBE is 0x100.
    uint8_t sum = 0;
    for (uint8_t b : bytes)
      sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
      image.error = LineError(lineNumber, "checksum error");
      return image;
    }
    const uint32_t offset = (static_cast<uint32_t>(bytes[1]) << 8) | bytes[2];
    const uint8_t type = bytes[3];
    const std::span<const uint8_t> data(bytes.data() + 4, count);
    switch (type) {
      case 0x00:
        // Zero-length data records add nothing and are dropped; the address is not wrapped at 64
        // KiB.
        if (count > 0) records.push_back({upper + offset, {data.begin(), data.end()}});
        break;
      case 0x01:
        // Nothing after the end-of-file record is read, even malformed text.
        ended = true;
        break;
      case 0x02:
        if (count != 2) {
          image.error = LineError(lineNumber, "extended segment address needs 2 bytes");
          return image;
        }
        // The segment base is the value times 16, so 0x1000 gives 0x10000; it applies to every
        // later data record.
        upper = ((static_cast<uint64_t>(data[0]) << 8) | data[1]) << 4;
        break;
      case 0x04:
        if (count != 2) {
          image.error = LineError(lineNumber, "extended linear address needs 2 bytes");
          return image;
        }
        // The linear base is the value times 65536, so 0x0001 gives 0x10000.
        upper = ((static_cast<uint64_t>(data[0]) << 8) | data[1]) << 16;
        break;
      case 0x03:
      case 0x05:
        if (count != 4) {
          image.error = LineError(lineNumber, "start address needs 4 bytes");
          return image;
        }
        break;
      default:
        image.error = LineError(lineNumber, "unknown record type " + std::to_string(type));
        return image;
    }
  }
  if (!ended) {
    image.error = "no end-of-file record";
    return image;
  }
  if (records.empty()) {
    image.error = "no data records";
    return image;
  }
  // Sorting by address lets an overlap be found by comparing each record with the furthest end
  // seen so far.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.address < b.address; });
  const uint64_t low = records.front().address;
  uint64_t high = low;
  for (size_t i = 0; i < records.size(); ++i) {
    const uint64_t recordEnd = records[i].address + records[i].data.size();
    if (recordEnd > (uint64_t{1} << 32)) {
      image.error = "data beyond the 4 GiB address space";
      return image;
    }
    // E.g. a 16-byte record at 0x100 ends at 0x110, so a record at 0x108 is reported as
    // overlapping at 0x00000108.
    if (i > 0 && records[i].address < high) {
      char where[32];
      std::snprintf(where, sizeof where, "0x%08llx",
                    static_cast<unsigned long long>(records[i].address));
      image.error = std::string("overlapping data at address ") + where;
      return image;
    }
    high = std::max(high, recordEnd);
  }
  // The limit applies to the span from the lowest to the highest address, not to the sum of the
  // data, so two small records far apart are refused too.
  if (high - low > maxSize) {
    image.error = "image larger than " + std::to_string(maxSize) + " bytes";
    return image;
  }
  // low fits in 32 bits because every record end was checked against 4 GiB above.
  image.baseAddress = static_cast<uint32_t>(low);
  image.bytes.assign(static_cast<size_t>(high - low), 0xFF);
  for (const Record& record : records)
    std::copy(record.data.begin(), record.data.end(),
              image.bytes.begin() + static_cast<std::ptrdiff_t>(record.address - low));
  return image;
}

std::string WriteIntelHex(std::span<const uint8_t> bytes, uint32_t baseAddress) {
  std::string text;
  char line[64];
  auto record = [&](uint8_t type, uint16_t offset, std::span<const uint8_t> data) {
    // The checksum starts with the count, both offset bytes and the type; the loop adds the data
    // bytes, and the two's complement is written last.
    uint8_t sum = static_cast<uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
    int n = std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                          offset, type);
    text.append(line, static_cast<size_t>(n));
    for (uint8_t b : data) {
      std::snprintf(line, sizeof line, "%02X", b);
      text.append(line, 2);
      sum = static_cast<uint8_t>(sum + b);
    }
    std::snprintf(line, sizeof line, "%02X\r\n", static_cast<uint8_t>(0x100 - sum) & 0xFF);
    text.append(line, 4);
  };
  uint32_t currentUpper = 0;
  for (size_t i = 0; i < bytes.size();) {
    const uint64_t address = static_cast<uint64_t>(baseAddress) + i;
    const uint32_t upper = static_cast<uint32_t>(address >> 16);
    // currentUpper starts at 0, so an image below 64 KiB gets no extended address record, while
    // one starting at 0x10000 begins with one.
    if (upper != currentUpper) {
      const uint8_t ext[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      record(0x04, 0, ext);
      currentUpper = upper;
    }
    // Stay within one 64 KiB page per record.
    const size_t roomInPage = 0x10000 - static_cast<size_t>(address & 0xFFFF);
    // E.g. base 0xFFF8 with 20 bytes: the first record takes 8 bytes, then comes an extended
    // address record for page 1, then 12 bytes at offset 0.
    const size_t n = std::min({size_t{16}, bytes.size() - i, roomInPage});
    record(0x00, static_cast<uint16_t>(address & 0xFFFF), bytes.subspan(i, n));
    i += n;
  }
  // The end-of-file record comes out as ":00000001FF".
  record(0x01, 0, {});
  return text;
}

bool LooksLikeIntelHex(std::string_view content) {
  size_t start = 0;
  // Leading blank lines are skipped before looking for the colon.
  while (start < content.size() && (content[start] == '\r' || content[start] == '\n'))
    ++start;
  if (start >= content.size() || content[start] != ':') return false;
  // Every character of the whole content must pass, so any character other than ':', CR, LF or one
  // HexNibble accepts makes the content count as binary.
  return std::all_of(content.begin(), content.end(), [](char c) {
    return c == ':' || c == '\r' || c == '\n' || HexNibble(c) >= 0;
  });
}

ImageFile ReadImageFile(const std::string& path) {
  ImageFile file;
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) {
    file.error = "cannot read " + path;
    return file;
  }
  // The size comes from seeking to the end; a failed tellg gives -1, which the check below
  // refuses.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Intel HEX takes a little under three characters a byte, plus the record overhead.
  if (size < 0 || static_cast<uint64_t>(size) > 4 * kMaxImageSize) {
    file.error = path + ": file too large";
    return file;
  }
  in.seekg(0, std::ios::beg);
  std::string content(static_cast<size_t>(size), '\0');
  if (!in.read(content.data(), size)) {
    file.error = "cannot read " + path;
    return file;
  }
  const std::string ext = LowerExtension(path);
  // The extension decides first; .bin is always raw, and only other names are judged by content.
  if (ext == "hex" || ext == "ihx" || ext == "ihex")
    file.intelHex = true;
  else if (ext != "bin")
    file.intelHex = LooksLikeIntelHex(content);

  if (file.intelHex) {
    // Parsed with the default maximum; only the bytes are kept, not the base address.
    HexImage image = ParseIntelHex(content);
    if (!image.error.empty()) {
      file.error = path + ": " + image.error;
      return file;
    }
    file.bytes = std::move(image.bytes);
  } else {
    // Raw images need their own size check, since ParseIntelHex's limit covers only HEX.
    if (content.size() > kMaxImageSize) {
      file.error = path + ": image larger than " + std::to_string(kMaxImageSize) + " bytes";
      return file;
    }
    file.bytes.assign(content.begin(), content.end());
  }
  // A zero-length raw file ends up here; a parsed HEX image always holds at least one data byte.
  if (file.bytes.empty()) file.error = path + ": the image is empty";
  return file;
}

}  // namespace vestrel::authoring
