// The user's own folders and the files the tool keeps in them, looked at without ever following a
// link. Paths are UTF-8 bytes; on Windows a "link" is any reparse point (a symbolic link, a
// junction, a mount point), and "the user's own" means owned by the user's security identifier
// with no access granted to anyone but the user, the system and the administrators.
#pragma once

#include <functional>
#include <string>

namespace vestrel::platform {

enum class FolderState {
  Private,     // a real folder of this user's that nobody else may use
  Missing,     // nothing of that name
  Link,        // a link to somewhere else, never used
  NotFolder,   // a file or a device
  OtherOwner,  // a folder that belongs to someone else
  Open,        // the user's folder, but others may use it
  Error,       // it cannot be looked at (errnum says why)
};

struct FolderLook {
  FolderState state = FolderState::Error;
  int errnum = 0;               // an errno value for Missing and Error
  bool othersMayWrite = false;  // for Open: others may also add, replace or remove files in it
};

// What `folder` (no trailing separator) is, without following a link.
FolderLook LookAtFolder(const std::string& folder);

// What is at `path`, without following a link.
enum class PathKind { None, File, Folder, Link, Other, Error };
PathKind LookAtPath(const std::string& path);

// Whether `c` separates folder names in a path ('/', and '\' on Windows), and whether `path` is
// absolute ("/..." here; "C:/...", "C:\...", or a network path on Windows).
bool IsSeparator(char c);
bool IsAbsolutePath(const std::string& path);

// Closes a folder of the user's to everyone else (mode 0700; a protected access list for the
// user, the system and the administrators on Windows). True when done.
bool CloseFolderToOthers(const std::string& folder);

// How the user closes a folder to others, for a message: the lang.ini key of the text and its
// English default, in which %1 is the folder ("chmod 700 %1" here; the folder's security settings
// on Windows).
struct CloseFolderText {
  const char* key;
  const char* english;
};
CloseFolderText HowToCloseFolder();

// Removes the oldest of the regular files in `folder` whose names `matches` takes (by name, which
// sorts them oldest first), so that `keep` of them stay. The folder is opened without following a
// link and must still be the user's own, closed to others' writing; links among the files are
// never followed nor removed.
void KeepNewestFiles(const std::string& folder,
                     const std::function<bool(const std::string&)>& matches, size_t keep);

// The folder of the per-user locks and sockets, made when missing and checked to be the user's
// own: $XDG_RUNTIME_DIR or a "vestrel-<uid>" folder in the shared temporary folder here,
// %LOCALAPPDATA%\vestrel\run on Windows. Without a trailing separator; "" when none can be had.
std::string RuntimeFolder();

}  // namespace vestrel::platform
