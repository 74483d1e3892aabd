// Firmware package decoding over arbitrary bytes. Two ways in: the input taken as decrypted
// content (so that the fuzzer can reach the layout checks and the hexadecimal decoding), and the
// input taken as an encrypted package with a version text. Whatever comes, the decoder must not
// read or write outside its buffers, and a package it accepts must survive a round trip.
//
// Input: byte 0 is the length of the version text (mod 40, so over-long keys occur), then the
// version text, then the package or content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "firmware/Package.h"

using namespace vestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t versionLength = std::min<size_t>(data[0] % 40, size - 1);
  const std::string version(reinterpret_cast<const char*>(data + 1), versionLength);
  const std::span<const uint8_t> body(data + 1 + versionLength, size - 1 - versionLength);

  const DecodedPackage content = DecodeContent(body);
  if (content.result.empty()) {
    if (content.image1.empty() || content.image2.empty()) std::abort();
    // What the decoder accepted, packed again, decodes to the same images.
    std::vector<uint8_t> package;
    const std::string packed = EncodePackage(content.image1, content.image2, "1", {}, package);
    if (!packed.empty()) std::abort();
    const DecodedPackage again = DecodePackage(package, "1");
    if (!again.result.empty() || again.image1 != content.image1 || again.image2 != content.image2)
      std::abort();
  } else if (!content.image1.empty() || !content.image2.empty()) {
    std::abort();
  }

  const DecodedPackage decoded = DecodePackage(body, version);
  if (PackageKeyText(body.size(), version).size() > kPackageKeySize &&
      decoded.result != PackageResult::kFileError)
    std::abort();
  return 0;
}
