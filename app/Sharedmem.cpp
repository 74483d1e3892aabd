#include "app/Sharedmem.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>
#include <cstdio>

#include "app/platform/InstanceGuard.h"

namespace {

constexpr char kRaiseRequest[] = "raise\n";
// How long a starting copy waits for another copy's start-up to finish.
constexpr int kStartLockWaitMs = 10000;
constexpr int kSocketWaitMs = 1000;

QString Slug(const QString& name) {
  QString slug = name.toLower();
  for (QChar& c : slug)
    if (!c.isLetterOrNumber()) c = QLatin1Char('-');
  return slug;
}

bool TraceWanted() {
  return qEnvironmentVariableIsSet("VESTREL_TRACE_INSTANCE");
}

void Trace(const char* line) {
  if (!TraceWanted()) return;
  std::fprintf(stderr, "vestrel-instance: %s\n", line);
  std::fflush(stderr);
}

// Asks the copy behind the socket to come to the front. False when nobody answers.
bool AskRunningCopyToRaise(const QString& serverName) {
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(kSocketWaitMs)) return false;
  if (!vestrel::app::platform::OwnServer(serverName, socket)) {
    // Not a copy of ours: it is never asked anything, and never keeps this copy from starting.
    Trace("foreign socket");
    socket.abort();
    return false;
  }
  socket.write(kRaiseRequest);
  socket.waitForBytesWritten(kSocketWaitMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kSocketWaitMs);
  return true;
}

void RaiseWindow(QWidget* window) {
  if (window->isMinimized())
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  if (!window->isVisible()) window->show();
  window->raise();
  window->activateWindow();
}

// Requests are lines; anything but "raise" is ignored, and a peer that sends a long line without
// an end is cut off.
void HandleRequests(QLocalSocket& client, const QPointer<QWidget>& window,
                    const std::function<void()>& onRaise) {
  while (client.canReadLine()) {
    const QByteArray line = client.readLine(64).trimmed();
    if (line != "raise") continue;
    Trace("raise");
    if (window) RaiseWindow(window);
    if (onRaise) onRaise();
  }
  if (client.bytesAvailable() > 64) client.abort();
}

}  // namespace

QString TSharedMem::GuardDir() {
  return vestrel::app::platform::GuardDir();
}

QString TSharedMem::ServerName(const QString& name) {
  return vestrel::app::platform::ServerName(Slug(name));
}

QString TSharedMem::LockPath(const QString& name) {
  return GuardDir() +
         QStringLiteral("/%1-%2.lock").arg(Slug(name), vestrel::app::platform::UserTag());
}

TSharedMem::TSharedMem(const QString& name) : Name(name) {
  try {
    if (GuardDir().isEmpty()) {
      Trace("first");
      return;  // no private folder: no guard
    }
    StartLock = std::make_unique<QLockFile>(LockPath(name));
    // Only a dead holder makes the lock stale, never its age: a slow start-up keeps it.
    StartLock->setStaleLockTime(0);
    const bool locked = StartLock->tryLock(kStartLockWaitMs);
    if (AskRunningCopyToRaise(ServerName(name))) {
      AlreadyRunning = true;
    } else if (!locked && StartLock->error() == QLockFile::LockFailedError) {
      // Another copy is alive and still starting; it will show its own window.
      AlreadyRunning = true;
    }
    if (AlreadyRunning && locked) StartLock->unlock();
    if (!locked) StartLock.reset();
  } catch (...) {
    AlreadyRunning = false;
    StartLock.reset();
  }
  Trace(AlreadyRunning ? "second" : "first");
}

TSharedMem::~TSharedMem() {
  if (Server) Server->close();  // removes the socket file
  Server.reset();
  StartLock.reset();  // unlocks
}

void TSharedMem::Publish(QWidget* mainWindow, std::function<void()> onRaise) {
  if (AlreadyRunning) return;
  if (GuardDir().isEmpty()) {
    Trace("ready");
    return;
  }
  Server = std::make_unique<QLocalServer>();
  Server->setSocketOptions(QLocalServer::UserAccessOption);
  const QString serverName = ServerName(Name);
  // Nobody answered on this name while we hold the lock: a file there is left from a copy that
  // was killed.
  QLocalServer::removeServer(serverName);
  if (!Server->listen(serverName)) {
    Server.reset();  // runs without the guard
  } else {
    QPointer<QWidget> window(mainWindow);
    QObject::connect(
        Server.get(), &QLocalServer::newConnection, Server.get(),
        [server = Server.get(), window, onRaise] {
          while (QLocalSocket* client = server->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, window, onRaise] {
              HandleRequests(*client, window, onRaise);
            });
          }
        });
  }
  Trace("ready");
  if (StartLock) StartLock->unlock();
}
