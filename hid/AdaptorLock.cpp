#include "hid/AdaptorLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include "core/platform/Files.h"

#include "core/PrivateFolder.h"

namespace vestrel {

namespace {

// The same private folder as the single-instance guard: a predictable name in a folder others can
// write to would let another user plant the lock and keep the adaptor from everyone.
QString LockFolder() {
  return QFile::decodeName(QByteArray::fromStdString(PrivateRuntimeFolder()));
}

}  // namespace

AdaptorLock::AdaptorLock(std::unique_ptr<QLockFile> file) : file_(std::move(file)) {}

AdaptorLock::~AdaptorLock() = default;

std::string AdaptorLock::LockPath(const std::string& path) {
  // A path holds separators; its hash names the file.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha1)
          .toHex()
          .left(16);
  return QFile::encodeName(LockFolder() + QStringLiteral("/vestrel-adaptor-%1-%2.lock")
                                              .arg(QString::fromLatin1(hash))
                                              .arg(QString::fromStdString(platform::UserTag())))
      .toStdString();
}

std::unique_ptr<AdaptorLock> AdaptorLock::Acquire(const std::string& path, std::string* holder) {
  // No private folder: nothing to guard with.
  if (LockFolder().isEmpty()) return std::unique_ptr<AdaptorLock>(new AdaptorLock(nullptr));
  auto file =
      std::make_unique<QLockFile>(QFile::decodeName(QByteArray::fromStdString(LockPath(path))));
  // Only a dead holder makes the lock stale, never its age: an upgrade may take long.
  file->setStaleLockTime(0);
  if (file->tryLock(0)) return std::unique_ptr<AdaptorLock>(new AdaptorLock(std::move(file)));
  if (file->error() != QLockFile::LockFailedError) {
    // No lock file can be made here (no folder, no permission): nothing to guard with.
    return std::unique_ptr<AdaptorLock>(new AdaptorLock(nullptr));
  }
  if (holder) {
    qint64 pid = 0;
    QString hostname;
    QString program;
    holder->clear();
    if (file->getLockInfo(&pid, &hostname, &program)) {
      if (program.isEmpty()) program = QStringLiteral("?");
      *holder = QStringLiteral("%1 (process %2)").arg(program).arg(pid).toStdString();
    }
  }
  return nullptr;
}

}  // namespace vestrel
