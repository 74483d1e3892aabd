#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include "app/platform/InstanceGuard.h"
#include "core/platform/Files.h"

namespace vestrel::app::platform {
namespace {

// The user a process runs as, compared by security identifier.
bool SameUserAsThisProcess(HANDLE process) {
  HANDLE theirs = nullptr;
  HANDLE ours = nullptr;
  bool same = false;
  if (OpenProcessToken(process, TOKEN_QUERY, &theirs) &&
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ours)) {
    alignas(TOKEN_USER) BYTE theirUser[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    alignas(TOKEN_USER) BYTE ourUser[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD length = 0;
    same = GetTokenInformation(theirs, TokenUser, theirUser, sizeof theirUser, &length) &&
           GetTokenInformation(ours, TokenUser, ourUser, sizeof ourUser, &length) &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(theirUser)->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ourUser)->User.Sid);
  }
  if (theirs) CloseHandle(theirs);
  if (ours) CloseHandle(ours);
  return same;
}

}  // namespace

QString UserTag() {
  return QString::fromStdString(vestrel::platform::UserTag());
}

// The user's temporary folder is under the user's own profile, closed to other users.
QString GuardDir() {
  const QString temp = QDir::tempPath();
  return QFileInfo(temp).isDir() ? temp : QString();
}

// A pipe name of its own for each user; the server's pipe admits only that user
// (QLocalServer::UserAccessOption).
QString ServerName(const QString& base) {
  return QStringLiteral("%1-%2").arg(base, UserTag());
}

bool OwnServer(const QString&, const QLocalSocket& socket) {
  const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
  ULONG pid = 0;
  if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE || !GetNamedPipeServerProcessId(pipe, &pid))
    return false;
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  const bool same = SameUserAsThisProcess(process);
  CloseHandle(process);
  return same;
}

}  // namespace vestrel::app::platform
