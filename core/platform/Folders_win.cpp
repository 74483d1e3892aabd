/*
 * Judges, on Windows, whether a folder belongs to the user alone, closes one to others, and prunes
 * files inside one. LookAtFolder reads the folder's attributes, then its owner and access list,
 * and compares each SID with the process token's user and default owner. ClosedToWriting and
 * RuntimeFolder build on its verdict. KeepNewestFiles takes the verdict, holds the folder open,
 * takes it again, and only then lists and deletes files, so it deletes only where no one else may
 * write. CloseFolderToOthers replaces the access list with entries for the user, the system and
 * the administrators only.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/platform/Files.h"
#include "core/platform/Folders.h"
#include "core/platform/WinText.h"

namespace vestrel::platform {
namespace {

// The user's security identifier and the token's default owner (the administrators' group for
// an elevated administrator), as raw bytes; empty when the token cannot be read.
struct TokenSids {
  std::vector<BYTE> user;
  std::vector<BYTE> owner;
};

// Uses the usual two calls: the first, with no buffer, only reports the needed length. The SID is
// copied out of the buffer because it points into that buffer, which is freed on return. Any
// failure gives an empty vector.
std::vector<BYTE> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD length = 0;
  GetTokenInformation(token, what, nullptr, 0, &length);
  std::vector<BYTE> buffer(length);
  if (length == 0 || !GetTokenInformation(token, what, buffer.data(), length, &length)) return {};
  const PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  const DWORD size = GetLengthSid(sid);
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + size);
}

// Both SIDs stay empty when the token cannot be opened. In that case Same never matches, so every
// folder looks owned by someone else.
TokenSids Sids() {
  TokenSids sids;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
  sids.user = TokenSid(token, TokenUser);
  sids.owner = TokenSid(token, TokenOwner);
  CloseHandle(token);
  return sids;
}

// An empty `known` never matches, so an unreadable token cannot make a foreign SID look like the
// user's.
bool Same(PSID sid, const std::vector<BYTE>& known) {
  return !known.empty() && IsValidSid(sid) && EqualSid(sid, const_cast<BYTE*>(known.data())) != 0;
}

// Whoever may use a folder of the user's besides the user: the system and the administrators.
bool TrustedOther(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// An allowed entry for anyone else that carries any of these bits counts as leave to write. The
// generic bits are included because an entry may hold them unmapped.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                               FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

// The order matters: a link is reported before the directory bit is looked at, and the owner is
// judged before the access list is read.
FolderLook LookAtFolder(const std::string& folder) {
  const std::wstring wide = Widen(folder);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {missing ? FolderState::Missing : FolderState::Error, ErrnoFromWindows(error)};
  }
  // A junction carries both the reparse and the directory bits, so testing for a link first keeps
  // it from passing as a folder.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {FolderState::Link};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {FolderState::NotFolder};

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return {FolderState::Error, ErrnoFromWindows(read)};
  // The default owner is accepted beside the user because an elevated administrator makes folders
  // owned by the administrators' group.
  const TokenSids sids = Sids();
  FolderLook look{FolderState::Private};
  // A folder with a foreign owner is OtherOwner whatever its access list says; that list is not
  // examined.
  if (!Same(owner, sids.user) && !Same(owner, sids.owner)) {
    look = {FolderState::OtherOwner};
  } else if (dacl == nullptr) {
    look = {FolderState::Open, 0, true};  // no access list: everyone may do everything
  } else {
    // One foreign allowed entry is enough to make the folder Open. othersMayWrite only ever turns
    // on, so later entries cannot clear it.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) continue;
      const ACE_HEADER* header = static_cast<ACE_HEADER*>(entry);
      // Deny entries only take access away, and inherit-only entries do not apply to the folder
      // itself, so neither can open it.
      if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
        continue;  // denies, or only for what is made inside
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The trustee's SID starts at SidStart inside the entry itself.
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (Same(sid, sids.user) || Same(sid, sids.owner) || TrustedOther(sid)) continue;
        look.state = FolderState::Open;
        look.othersMayWrite = look.othersMayWrite || (allowed->Mask & kWriteRights) != 0;
      } else {
        // Object or callback entries grant to someone by rules of their own: counted as open.
        look.state = FolderState::Open;
        look.othersMayWrite = true;
      }
    }
  }
  // `owner` and `dacl` point into `descriptor`, so it is freed only after their last use.
  LocalFree(descriptor);
  return look;
}

// As in LookAtFolder, a reparse point is reported as Link before its directory bit is considered.
PathKind LookAtPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::None
                                                                          : PathKind::Error;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PathKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  // Device names such as NUL come back as Other, never as File.
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Accepts a drive path such as "C:\x" or "C:/x" and a UNC-style "\\server" or "//server". "C:x"
// and "\x" count as relative.
bool IsAbsolutePath(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

// The SDDL string builds a protected access list that gives full access, inherited by files and
// subfolders, to UserTag()'s trustee, SY and BA. The protection flag stops the parent's entries
// from being inherited. Returns false if the string does not convert or the list cannot be set.
bool CloseFolderToOthers(const std::string& folder) {
  const std::string user = UserTag();
  const std::wstring sddl = Widen("D:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A descriptor without a present access list is treated as a failure.
  bool done = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present;
  std::wstring wide = Widen(folder);
  // wide.data() is used because this function takes a non-const wide string.
  done =
      done && SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

namespace {

// Nobody but the user may add, replace or remove files in `folder`.
bool ClosedToWriting(const std::string& folder) {
  // An Open folder whose foreign entries grant no write rights still counts as closed.
  const FolderLook look = LookAtFolder(folder);
  return look.state == FolderState::Private ||
         (look.state == FolderState::Open && !look.othersMayWrite);
}

}  // namespace

void KeepNewestFiles(const std::string& folder,
                     const std::function<bool(const std::string&)>& matches, size_t keep) {
  // A folder others may write to is left as it is; nothing is deleted and nothing is reported.
  if (!ClosedToWriting(folder)) return;
  // The folder stays open, without leave to rename or delete it, while its files are listed and
  // removed: nobody can swap a link in for it meanwhile.
  const std::wstring wide = Widen(folder);
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself, so the check below can see it. Leaving out FILE_SHARE_DELETE is what bars
  // renaming or deleting the folder.
  const HANDLE held = CreateFileW(
      wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  // The verdict is taken again now that the folder is held, so a change made between the first
  // check and the open is caught.
  if (!GetFileInformationByHandle(held, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !ClosedToWriting(folder)) {
    CloseHandle(held);
    return;
  }
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  // "\*" lists every entry, including "." and "..", which the directory bit below skips.
  const HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const DWORD skip =
          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
      const std::string name = Narrow(found.cFileName);
      // Only plain files whose narrowed name `matches` accepts are candidates; folders, links and
      // devices never are.
      if ((found.dwFileAttributes & skip) == 0 && matches(name)) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // With `keep` or fewer candidates nothing is deleted.
  if (names.size() > keep) {
    // The names that sort last are kept. For example, with five names and keep 2, i runs 0, 1, 2
    // and the first three in sorted order are deleted; keep 0 deletes every candidate.
    std::sort(names.begin(), names.end());
    // DeleteFile removes a link itself, never what it points at; the kind is checked once more.
    for (size_t i = 0; i + keep < names.size(); ++i) {
      const std::string path = folder + "/" + names[i];
      // A name that became a link or a folder since it was listed is skipped. A failed delete is
      // ignored.
      if (LookAtPath(path) == PathKind::File) DeleteFileW(Widen(path).c_str());
    }
  }
  CloseHandle(held);
}

CloseFolderText HowToCloseFolder() {
  return {"folder_close_how_windows",
          "in the Properties of %1, Security, leave access to yourself, SYSTEM and "
          "Administrators only"};
}

// Example: for a user folder "X\vestrel\", the folder becomes "X\vestrel\run" and the steps are
// "X\vestrel" and then "X\vestrel\run". The substr drops the four characters "\run", which relies
// on the trailing separator.
std::string RuntimeFolder() {
  std::string folder = UserDataFolder();  // %LOCALAPPDATA%\vestrel\ (made below when missing)
  if (folder.empty()) return {};
  folder += "run";
  for (const std::string& step : {folder.substr(0, folder.size() - 4), folder}) {
    const int made = MakeUserFolder(step);
    // MakeUserFolder's result is read as an errno value: 0 or EEXIST lets the next step go ahead,
    // anything else gives an empty result.
    if (made != 0 && made != EEXIST) return {};
  }
  // Only a Private folder is returned; an Open one, even without foreign write rights, gives an
  // empty string.
  return LookAtFolder(folder).state == FolderState::Private ? folder : std::string();
}

}  // namespace vestrel::platform
