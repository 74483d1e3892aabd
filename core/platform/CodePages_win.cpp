#include <windows.h>

#include <cstring>

#include "core/platform/CodePages.h"

namespace vestrel::platform {

std::optional<QString> DecodeCodePage(QByteArrayView bytes, const char* name) {
  const UINT codePage = std::strcmp(name, "GB18030") == 0        ? 54936
                        : std::strcmp(name, "windows-1252") == 0 ? 1252
                                                                 : 0;
  if (codePage == 0) return std::nullopt;
  if (bytes.isEmpty()) return QString();
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n);
  return QString::fromStdWString(wide);
}

}  // namespace vestrel::platform
