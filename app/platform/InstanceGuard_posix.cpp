#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLocalSocket>

#include "app/platform/InstanceGuard.h"
#include "core/PrivateFolder.h"

namespace vestrel::app::platform {

QString UserTag() {
  return QString::number(getuid());
}

QString GuardDir() {
  return QFile::decodeName(QByteArray::fromStdString(PrivateRuntimeFolder()));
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
