#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <cerrno>

#include "app/platform/InstanceGuard.h"

namespace vestrel::app::platform {
namespace {

// A folder only this user can enter: a real folder (not a link), owned by the user, closed to
// everyone else. With `close`, a folder of ours that others may enter is closed first.
bool IsPrivateFolder(const QString& path, bool close) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return false;
  if ((st.st_mode & 077) != 0 && (!close || chmod(name.constData(), 0700) != 0)) return false;
  return true;
}

// The user's own folder in the shared temporary folder, made when missing. Should another user
// hold the name, the next of a few fixed names is taken, so that every copy agrees on the folder.
QString PrivateTempFolder() {
  const QString base = QDir::tempPath() + QStringLiteral("/vestrel-%1").arg(getuid());
  for (int i = 0; i < 8; ++i) {
    const QString path = i == 0 ? base : base + QStringLiteral("-%1").arg(i);
    const QByteArray name = QFile::encodeName(path);
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) continue;
    if (IsPrivateFolder(path, true)) return path;
  }
  return {};
}

}  // namespace

QString UserTag() {
  return QString::number(getuid());
}

QString GuardDir() {
  // The user's runtime folder when it is set and private, else a private folder of the user's in
  // the temporary folder; empty when neither can be had (the tool then runs without the guard).
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(runtime, false)) return runtime;
  }
  return PrivateTempFolder();
}

QString ServerName(const QString& base) {
  return GuardDir() + QStringLiteral("/%1-%2.socket").arg(base, UserTag());
}

// The socket at `serverName` is this user's: the file belongs to the user, and so does the process
// that listens on it (its peer credentials).
bool OwnServer(const QString& serverName, const QLocalSocket& socket) {
  struct stat st {};
  if (lstat(QFile::encodeName(serverName).constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != getuid())
    return false;
  ucred peer{};
  socklen_t length = sizeof peer;
  const auto fd = static_cast<int>(socket.socketDescriptor());
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == getuid();
}

}  // namespace vestrel::app::platform
