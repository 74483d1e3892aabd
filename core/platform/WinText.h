// UTF-8 and the system's wide characters on Windows, and its error codes as errno values.
#pragma once

#include <string>

namespace vestrel::platform {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
// ENOSPC, ENOENT, EACCES... for a GetLastError() code; EIO for the rest.
int ErrnoFromWindows(unsigned long error);

}  // namespace vestrel::platform
