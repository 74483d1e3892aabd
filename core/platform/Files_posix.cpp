/*
 * Implements the file helpers with plain POSIX calls and places the user's folders under the XDG
 * variables or the home folder.
 */
#include "core/platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vestrel::platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// $<variable>/vestrel/ for an absolute value (the XDG rules ignore a relative one), else
// ~/<fallback>/vestrel/.
std::string XdgFolder(const char* variable, const char* fallback) {
  const std::string xdg = Env(variable);
  if (!xdg.empty() && xdg.front() == '/') return WithSeparator(xdg) + "vestrel/";
  const std::string home = Env("HOME");
  if (home.empty()) return {};
  // With the variable unset and HOME=/home/u, XdgFolder("XDG_DATA_HOME", ".local/share/") gives
  // "/home/u/.local/share/vestrel/".
  return WithSeparator(home) + fallback + "vestrel/";
}

}  // namespace

int MakeUserFolder(const std::string& path) {
  // mkdir leaves errno set on failure; the umask may narrow 0700 but never widens it.
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

int OpenForReading(const std::string& path) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int OpenForAppending(const std::string& path) {
  // O_NOFOLLOW makes open fail with ELOOP when the last name is a symbolic link.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                0644);
}

int SyncToDisk(int fd) {
  return ::fsync(fd);
}

std::string UserDataFolder() {
  return XdgFolder("XDG_DATA_HOME", ".local/share/");
}

std::string UserStateFolder() {
  return XdgFolder("XDG_STATE_HOME", ".local/state/");
}

std::string UserConfigFolder() {
  return XdgFolder("XDG_CONFIG_HOME", ".config/");
}

std::string UserTag() {
  // The real user id, as a decimal text.
  return std::to_string(getuid());
}

}  // namespace vestrel::platform
