#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>

#include "core/SaveFile.h"
#include "core/platform/WinText.h"

namespace vestrel {
namespace {

SaveResult Fail(DWORD error) {
  const int errnum = platform::ErrnoFromWindows(error);
  return {errnum == ENOSPC ? SaveError::NoSpace : SaveError::Failed, errnum};
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// What is at `path` now: nothing, a file on a disk, a link (a symbolic link, a junction or any
// other reparse point, which a save never writes through), or something else (a folder, a device
// such as NUL or COM1, a pipe).
enum class Existing { None, File, Link, Other, Error };

Existing Look(const std::wstring& path, DWORD* error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = GetLastError();
    if (*error == ERROR_FILE_NOT_FOUND) return Existing::None;
    // Device names are not files on the disk, and some have no attributes.
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Existing::Link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Existing::Other;
  }
  Handle probe(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.Valid()) {
    *error = GetLastError();
    return *error == ERROR_PATH_NOT_FOUND          ? Existing::Error
           : attributes == INVALID_FILE_ATTRIBUTES ? Existing::Error
                                                   : Existing::File;
  }
  return GetFileType(probe.Get()) == FILE_TYPE_DISK ? Existing::File : Existing::Other;
}

}  // namespace

// The bytes go to a new file beside the target, are written in full and flushed to the disk, and
// only then does the new file take the target's name (MoveFileEx, which replaces the old file in
// one step and returns once the move itself is on the disk).
SaveResult SaveFileWhole(const std::string& requested, std::string_view bytes) {
  if (requested.empty() || requested.find('\0') != std::string::npos)
    return {SaveError::Failed, ENOENT};
  const std::wstring path = platform::Widen(requested);

  DWORD error = 0;
  switch (Look(path, &error)) {
    case Existing::Link:
      return {SaveError::Link, 0};
    case Existing::Other:
      return {SaveError::NotAFile, 0};
    case Existing::Error:
      return Fail(error);
    case Existing::None:
    case Existing::File:
      break;
  }

  const size_t slash = path.find_last_of(L"/\\");
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  std::random_device random;
  std::wstring temp;
  Handle file(INVALID_HANDLE_VALUE);
  for (int attempt = 0; attempt < 16 && !file.Valid(); ++attempt) {
    temp = folder + L"." + name + L"." + std::to_wstring(random() % 1000000u) + L".tmp";
    file.Reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() && GetLastError() != ERROR_FILE_EXISTS) return Fail(GetLastError());
  }
  if (!file.Valid()) return Fail(ERROR_FILE_EXISTS);

  const auto abandon = [&](DWORD failure) {
    file.Close();
    DeleteFileW(temp.c_str());
    return Fail(failure);
  };
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), chunk, &written, nullptr))
      return abandon(GetLastError());
    if (written == 0) return abandon(ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.Get())) return abandon(GetLastError());
  if (!file.Close()) return abandon(GetLastError());
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return abandon(GetLastError());
  return {};
}

}  // namespace vestrel
