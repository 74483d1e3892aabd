/*
 * No system decoder here, so callers fall back to Qt's.
 */
#include "core/platform/CodePages.h"

namespace vestrel::platform {

std::optional<QString> DecodeCodePage(QByteArrayView, const char*) {
  return std::nullopt;
}

}  // namespace vestrel::platform
