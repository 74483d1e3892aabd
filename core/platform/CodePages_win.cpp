#include <windows.h>

#include <cstring>

#include "core/platform/CodePages.h"

namespace vestrel::platform {

namespace {

std::optional<QString> Decode(UINT codePage, QByteArrayView bytes) {
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n);
  return QString::fromStdWString(wide);
}

}  // namespace

std::optional<QString> DecodeCodePage(QByteArrayView bytes, const char* name) {
  if (bytes.isEmpty()) return QString();
  if (std::strcmp(name, "windows-1252") == 0) return Decode(1252, bytes);
  if (std::strcmp(name, "GB18030") != 0) return std::nullopt;
  // GB18030 is code page 54936; a system without it (Wine 8) still has GBK (936), which holds
  // the two-byte characters the older tools wrote.
  if (std::optional<QString> text = Decode(54936, bytes)) return text;
  return Decode(936, bytes);
}

}  // namespace vestrel::platform
