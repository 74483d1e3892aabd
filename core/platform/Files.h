// The file-system calls whose form differs between systems. Paths are UTF-8 bytes everywhere.
#pragma once

#include <string>

namespace vestrel::platform {

// Makes the folder `path` (not the folders above it) for the user alone. 0 when made, else an
// errno value (EEXIST when something of that name is there already).
int MakeUserFolder(const std::string& path);

// Opens `path` for reading its bytes as they are, without waiting should it be a pipe, and not
// inherited by programs the tool starts. A descriptor for read() and close(), or -1 with errno set.
int OpenForReading(const std::string& path);

// Opens `path` for adding to its end, making it (mode 0644) when missing, never through a link:
// a descriptor for write() and close(), not inherited, or -1 with errno set (ELOOP for a link).
int OpenForAppending(const std::string& path);
// Puts what was written to `fd` on the disk (fsync; FlushFileBuffers on Windows). 0, or -1 with
// errno set.
int SyncToDisk(int fd);

// The base of the user's own folders: $XDG_DATA_HOME or ~/.local/share (data) and
// $XDG_STATE_HOME or ~/.local/state (state) here; %LOCALAPPDATA% on Windows. Each names the
// tool's folder in it, with a trailing '/', or "" when none can be told.
std::string UserDataFolder();
std::string UserStateFolder();
// The folder of the user's choices (the window's language): $XDG_CONFIG_HOME or ~/.config here,
// %LOCALAPPDATA% on Windows; the tool's folder in it, with a trailing '/', or "".
std::string UserConfigFolder();

// A text that tells this user from the others on the machine, for names of the user's own
// objects: the user id here, the user's security identifier ("S-1-5-21-...") on Windows.
std::string UserTag();

}  // namespace vestrel::platform
