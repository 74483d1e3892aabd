#include "core/platform/Files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cerrno>
#include <cstdlib>

#include "core/platform/WinText.h"

namespace vestrel::platform {
namespace {

std::string Env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? Narrow(value) : std::string();
}

// A path in the form the rest of the tool uses: '/' between names, a trailing '/'.
std::string AsFolder(std::string folder) {
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool IsAbsolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) ||
         path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0;
}

// %LOCALAPPDATA%\vestrel\, where Windows keeps what a program holds for one user on one machine.
std::string LocalAppData() {
  const std::string local = Env(L"LOCALAPPDATA");
  if (IsAbsolute(local)) return AsFolder(local) + "vestrel/";
  const std::string profile = Env(L"USERPROFILE");
  if (IsAbsolute(profile)) return AsFolder(profile) + "AppData/Local/vestrel/";
  return {};
}

}  // namespace

int MakeUserFolder(const std::string& path) {
  // For the user alone (with the system and the administrators, who may use every folder): a
  // protected access list, whatever the folder above would hand down.
  const std::wstring sddl =
      Widen("D:P(A;OICI;FA;;;" + UserTag() + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
    return ErrnoFromWindows(GetLastError());
  const std::wstring wide = Widen(path);
  const bool made = CreateDirectoryW(wide.c_str(), &attributes) != 0;
  const DWORD error = made ? 0 : GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  if (made) return 0;
  if (error == ERROR_ALREADY_EXISTS) return EEXIST;
  // "C:" and the like: a drive is there, and no folder of that name can be made.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return EEXIST;
  return ErrnoFromWindows(error);
}

int OpenForReading(const std::string& path) {
  return _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenForAppending(const std::string& path) {
  // The link itself is opened, not what it names, and refused once it is seen to be one.
  const HANDLE file = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoFromWindows(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    errno = ELOOP;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

int SyncToDisk(int fd) {
  return _commit(fd);
}

// An absolute XDG variable still wins, as it does elsewhere (the tests keep their state apart
// through it); otherwise the data folder is %LOCALAPPDATA%\vestrel\ and the state lives in its
// "state" folder.
std::string UserDataFolder() {
  const std::string xdg = Env(L"XDG_DATA_HOME");
  if (IsAbsolute(xdg)) return AsFolder(xdg) + "vestrel/";
  return LocalAppData();
}

std::string UserStateFolder() {
  const std::string xdg = Env(L"XDG_STATE_HOME");
  if (IsAbsolute(xdg)) return AsFolder(xdg) + "vestrel/";
  const std::string local = LocalAppData();
  return local.empty() ? local : local + "state/";
}

std::string UserConfigFolder() {
  const std::string xdg = Env(L"XDG_CONFIG_HOME");
  if (IsAbsolute(xdg)) return AsFolder(xdg) + "vestrel/";
  return LocalAppData();
}

std::string UserTag() {
  std::string tag;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "user";
  alignas(TOKEN_USER) BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  DWORD length = 0;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    tag = Narrow(sid);
    LocalFree(sid);
  }
  CloseHandle(token);
  return tag.empty() ? "user" : tag;
}

}  // namespace vestrel::platform
