/*
 * Fetches one release from the catalogue database and turns it into its two images: the query
 * hands the package to a callback, which decrypts it at once, and the decrypted content is then
 * decoded. Each failure stops the sequence and leaves its text in `result`.
 */
#include "firmware/Release.h"

#include <new>

#include "firmware/Catalogue.h"
#include "firmware/Package.h"

namespace vestrel {

ReleaseImages ReadReleaseImages(const std::string& dbPath, const std::string& controllerName,
                                const std::string& familyTitle, const std::string& label,
                                const std::function<void(const std::string& version)>& onFound) {
  ReleaseImages release;
  try {
    std::vector<uint8_t> content;
    std::string decryptResult;
    // The callback cannot return a value, so the decryption's result is kept in `decryptResult`
    // and checked only after the query's own result.
    release.result =
        QueryProgram(dbPath, controllerName, familyTitle, label,
                     [&](const std::string& version, std::span<const uint8_t> package) {
                       release.version = version;
                       if (onFound) onFound(version);
                       // The package belongs to the open statement: decrypt it now.
                       decryptResult = DecryptPackageContent(package, version, content);
                     });
    if (!release.result.empty()) return release;
    if (!decryptResult.empty()) {
      release.result = decryptResult;
      return release;
    }
    DecodedPackage decoded = DecodeContent(content);
    release.result = std::move(decoded.result);
    release.image1 = std::move(decoded.image1);
    release.image2 = std::move(decoded.image2);
  } catch (const std::bad_alloc&) {
    // An allocation failure at any step becomes the generic error, and both images are emptied so
    // that no partly filled image is returned.
    release.result = PackageResult::kError;
    release.image1.clear();
    release.image2.clear();
  }
  return release;
}

}  // namespace vestrel
