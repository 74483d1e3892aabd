// libudev takes a device only from a sysfs file system (it checks the type with statfs), and
// sysfs cannot hold made-up devices. The stand-in's /sys is a tmpfs in this process's own mount
// namespace; these two definitions, which the dynamic linker prefers to the C library's, report
// that tmpfs as sysfs and change nothing else. libudev and hidapi themselves run unchanged.
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool UnderSys(const char* path) {
  return std::strncmp(path, "/sys", 4) == 0 && (path[4] == '/' || path[4] == '\0');
}

template <class Stat>
void ReportTmpfsAsSysfs(Stat* buffer, const char* path) {
  if (buffer->f_type == TMPFS_MAGIC && UnderSys(path)) buffer->f_type = SYSFS_MAGIC;
}

}  // namespace

extern "C" int fstatfs64(int fd, struct statfs64* buffer) {
  const long result = ::syscall(SYS_fstatfs, fd, buffer);
  if (result == 0) {
    char link[32], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      ReportTmpfsAsSysfs(buffer, path);
    }
  }
  return static_cast<int>(result);
}

extern "C" int statfs64(const char* path, struct statfs64* buffer) {
  const long result = ::syscall(SYS_statfs, path, buffer);
  if (result == 0) ReportTmpfsAsSysfs(buffer, path);
  return static_cast<int>(result);
}
