/*
 * Turns the 48-byte identification block into three texts, each cut at its first zero byte and
 * trimmed, and picks the part of the driver version that the Device menu shows.
 */
#include "esc/Identity.h"

#include <cstring>

namespace vestrel {

std::string IdentityField(const uint8_t* field) {
  const void* zero = std::memchr(field, 0, kIdentityFieldSize);
  const size_t length =
      zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : kIdentityFieldSize;
  return TrimControl(std::string(reinterpret_cast<const char*>(field), length));
}

EscIdentity ParseIdentity(const uint8_t* block) {
  return {IdentityField(block), IdentityField(block + 16), IdentityField(block + 32)};
}

std::string VersionPart(const std::string& driverVersion) {
  if (driverVersion.size() < 2) return {};
  const size_t dot = driverVersion.find('.');
  const size_t position = dot == std::string::npos ? 0 : dot + 1;  // 1-based, 0 when none
  // For "x1.23" the point is at 1-based position 3, so four characters from the second give
  // "1.23".
  return driverVersion.substr(1, position + 1);
}

}  // namespace vestrel
