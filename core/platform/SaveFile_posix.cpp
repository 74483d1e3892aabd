/*
 * Replaces a file's contents in one step on POSIX systems. The bytes go to a uniquely named hidden
 * file in the target's folder, are written in full, given the old file's permissions and synced,
 * and only then are renamed over the target. After the rename the folder is synced too. Any
 * failure before the rename removes the temporary file and leaves the target untouched.
 */
#include "core/SaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vestrel {
namespace {

SaveResult Fail(int errnum) {
  // Quota, file-size and full-disk errors all come back as NoSpace, so the caller can tell them
  // from other failures.
  const bool noSpace = errnum == ENOSPC || errnum == EDQUOT || errnum == EFBIG;
  return {noSpace ? SaveError::NoSpace : SaveError::Failed, errnum};
}

// Short writes are resumed from where they stopped, and EINTR is retried.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that stores nothing would otherwise loop forever; it is reported as a full disk.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

SaveResult SaveFileWhole(const std::string& requested, std::string_view bytes) {
  // An embedded NUL would cut the C path short and save under another name, so such a path is
  // refused.
  if (requested.empty() || requested.find('\0') != std::string::npos)
    return {SaveError::Failed, ENOENT};
  const std::string& path = requested;

  mode_t mode = 0;
  struct stat existing {};
  // A link at the name is never followed: it could make the save replace a file elsewhere.
  if (lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) return {SaveError::Link, 0};
    if (!S_ISREG(existing.st_mode)) return {SaveError::NotAFile, 0};
    // An existing file keeps its permission bits, including setuid, setgid and sticky.
    mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return Fail(errno);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and at once restored. For
    // example, a mask of 022 gives a new file mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  const size_t slash = path.rfind('/');
  // Without a slash the folder is "." for the sync below, and the temporary name gets no prefix,
  // so it lands in the current folder. With a slash the folder keeps its trailing slash, for
  // example "a/b.txt" gives "a/" and "a/.b.txt.XXXXXX".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-ended copy of the pattern.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // `temp` takes the name mkostemp chose, which abandon needs to unlink.
  temp.assign(pattern.data());

  const auto abandon = [&](int errnum) {
    unlink(temp.c_str());
    return Fail(errnum);
  };
  // fchmod runs before the rename, so the target name never shows mkostemp's own mode.
  if (!WriteAll(fd, bytes) || fchmod(fd, mode) != 0 || fsync(fd) != 0) {
    // errno is saved before close, which may change it.
    const int errnum = errno;
    close(fd);
    return abandon(errnum);
  }
  if (close(fd) != 0) return abandon(errno);
  if (rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
  // The new name reaches the disk with the folder; a folder that cannot be synced changes nothing
  // about the file itself.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

}  // namespace vestrel
