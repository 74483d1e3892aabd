// vestrel-demo-image: writes a deterministic made-up firmware image for the demo catalogue, as
// raw binary or Intel HEX. Never real firmware: it starts with a marker and continues with a
// pseudo-random pattern from the seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/IntelHex.h"

// Options come in pairs; an unknown option is ignored, and so is a last word with no value after
// it.
int main(int argc, char** argv) {
  std::string out;
  std::string format = "bin";
  unsigned long size = 0;
  unsigned long seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--out")
      out = value;
    else if (option == "--size")
      size = std::strtoul(value.c_str(), nullptr, 10);
    else if (option == "--seed")
      seed = std::strtoul(value.c_str(), nullptr, 10);
    else if (option == "--format")
      format = value;
  }
  // A size that strtoul cannot read comes back as 0 and is refused with the usage text, as are a
  // size above kMaxImageSize and any other format.
  if (out.empty() || size == 0 || size > vestrel::authoring::kMaxImageSize ||
      (format != "bin" && format != "hex")) {
    std::fprintf(
        stderr,
        "usage: vestrel-demo-image --out FILE --size BYTES [--seed N] [--format bin|hex]\n");
    return 2;
  }
  std::vector<uint8_t> image(size);
  // When the size is smaller than the marker, the image holds only the marker's first bytes.
  const std::string marker = "VESTREL DEMO IMAGE seed " + std::to_string(seed) + " ";
  // Setting the low bit keeps the state non-zero; the xorshift steps below would map zero to zero
  // forever.
  uint32_t state = static_cast<uint32_t>(seed * 2654435761u) | 1u;
  for (size_t i = 0; i < image.size(); ++i) {
    if (i < marker.size()) {
      image[i] = static_cast<uint8_t>(marker[i]);
      continue;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The top byte of each new 32-bit state becomes one image byte, so the same seed and size
    // always give the same file.
    image[i] = static_cast<uint8_t>(state >> 24);
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (format == "hex") {
    const std::string text = vestrel::authoring::WriteIntelHex(image, 0x08000000);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  // A file that could not be opened also fails here, since its stream is already in a failed
  // state.
  if (!file.flush()) {
    std::fprintf(stderr, "vestrel-demo-image: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
