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
  // A folder made under the user's profile inherits its access: the user, the system and the
  // administrators, nobody else.
  const std::wstring wide = Widen(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return EEXIST;
  // "C:" and the like: a drive is there, and no folder of that name can be made.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return EEXIST;
  return ErrnoFromWindows(error);
}

int OpenForReading(const std::string& path) {
  return _wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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
