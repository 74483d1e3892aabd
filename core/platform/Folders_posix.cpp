/*
 * Inspects, tightens and prunes the user's folders through lstat, fstat and the *at calls, so that
 * no link is followed. LookAtFolder grades a path as missing, a link, not a folder, someone
 * else's, open or private. RuntimeFolder builds on it to pick or make the per-user runtime folder.
 * KeepNewestFiles works through one descriptor from open to unlinkat, so the folder it checks is
 * the folder it prunes.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/platform/Folders.h"

namespace vestrel::platform {
namespace {

std::string WithoutSeparator(std::string folder) {
  // A lone "/" stays as it is; "/run/x//" becomes "/run/x".
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

}  // namespace

FolderLook LookAtFolder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return {errno == ENOENT ? FolderState::Missing : FolderState::Error, errno};
  if (S_ISLNK(st.st_mode)) return {FolderState::Link};
  if (!S_ISDIR(st.st_mode)) return {FolderState::NotFolder};
  // Compared with the effective user id, the owner of the files the process makes.
  if (st.st_uid != ::geteuid()) return {FolderState::OtherOwner};
  // Any group or other permission bit makes the folder open; othersMayWrite records only the write
  // bits.
  if ((st.st_mode & 077) != 0)
    return {FolderState::Open, 0, (st.st_mode & (S_IWGRP | S_IWOTH)) != 0};
  return {FolderState::Private};
}

PathKind LookAtPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathKind::None : PathKind::Error;
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

bool IsSeparator(char c) {
  return c == '/';
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

bool CloseFolderToOthers(const std::string& folder) {
  return ::chmod(folder.c_str(), 0700) == 0;
}

void KeepNewestFiles(const std::string& folder,
                     const std::function<bool(const std::string&)>& matches, size_t keep) {
  // O_NOFOLLOW refuses a link in place of the folder, and O_DIRECTORY refuses anything else that
  // is not a folder.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat st {};
  DIR* dir = nullptr;
  // The checks run on the opened descriptor, so they apply to the folder that is later read. Once
  // fdopendir succeeds, the DIR owns dirFd.
  if (::fstat(dirFd, &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir = ::fdopendir(dirFd)) == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat file {};
    // Only regular files count toward keep; "." and ".." are also offered to matches.
    if (matches(name) && ::fstatat(dirFd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(file.st_mode))
      names.push_back(name);
  }
  if (names.size() > keep) {
    std::sort(names.begin(), names.end());
    // With five matches and keep 2, i runs from 0 to 2 and removes the three names that sort
    // first.
    for (size_t i = 0; i + keep < names.size(); ++i)
      ::unlinkat(dirFd, names[i].c_str(), 0);
  }
  ::closedir(dir);  // closes dirFd
}

CloseFolderText HowToCloseFolder() {
  return {"folder_close_how", "chmod 700 %1"};
}

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string folder = WithoutSeparator(runtime);
    // XDG_RUNTIME_DIR is used only when it is already private; it is never made or closed here.
    if (LookAtFolder(folder).state == FolderState::Private) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string temp = WithoutSeparator(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
  // The effective uid in the name keeps users apart, for example "/tmp/vestrel-1000".
  const std::string base = temp + "/vestrel-" + std::to_string(::geteuid());
  // When a name belongs to someone else, the next of up to eight names (base, then base-1 to
  // base-7) is tried.
  for (int i = 0; i < 8; ++i) {
    const std::string folder = i == 0 ? base : base + "-" + std::to_string(i);
    // EEXIST goes on to the checks, since a folder already there may still be ours.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) continue;
    const FolderState state = LookAtFolder(folder).state;
    // A folder of ours that others may enter (made under another umask by an older copy) is
    // closed first; anything else under the name is somebody else's.
    if (state == FolderState::Open && CloseFolderToOthers(folder) &&
        LookAtFolder(folder).state == FolderState::Private)
      return folder;
    if (state == FolderState::Private) return folder;
  }
  // Empty when none of the eight names gives a private folder.
  return {};
}

}  // namespace vestrel::platform
