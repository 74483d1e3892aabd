// One program at a time per adaptor: the window and the command line take a lock file for the
// adaptor they bind, in the user's runtime folder, and the second one is refused with the name of
// the program that holds it. A holder that died leaves a stale lock, which the next one takes.
#pragma once

#include <memory>
#include <string>

class QLockFile;

namespace vestrel {

class AdaptorLock {
 public:
  ~AdaptorLock();
  AdaptorLock(const AdaptorLock&) = delete;
  AdaptorLock& operator=(const AdaptorLock&) = delete;

  // Locks the adaptor at `path` (its system path). Null when another living program holds it;
  // `holder` then names it ("<program> (process <pid>)", or "" when the lock cannot be read).
  // When no lock file can be made at all, the adaptor is not guarded: a lock is returned.
  static std::unique_ptr<AdaptorLock> Acquire(const std::string& path, std::string* holder);

  // The lock file of `path`.
  static std::string LockPath(const std::string& path);

 private:
  explicit AdaptorLock(std::unique_ptr<QLockFile> file);
  std::unique_ptr<QLockFile> file_;
};

}  // namespace vestrel
