// A release fetched from the catalogue and decoded into its two images: the program query, the
// decryption while the package bytes are still valid, then the checks and the decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vestrel {

struct ReleaseImages {
  std::string result;   // "" on success, else the query's or the decoding's result text
  std::string version;  // the release's version text (set once a release matched)
  std::vector<uint8_t> image1;
  std::vector<uint8_t> image2;
};

// `onFound` runs once a release matched, with its version text, before the package is decrypted
// (the programming sequence shows its status line there). Result texts: "Open Database Fail.",
// "SQL parse Error.", "Program not found.", "Execute Query Fail.", then "File Error.",
// "Hash1 Error.", "Hash2 Error.", "HtoD Error.", or "Error." when the crypto library or memory
// fails.
ReleaseImages ReadReleaseImages(const std::string& dbPath, const std::string& controllerName,
                                const std::string& familyTitle, const std::string& label,
                                const std::function<void(const std::string& version)>& onFound);

}  // namespace vestrel
