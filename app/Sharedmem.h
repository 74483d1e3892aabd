// One copy of the tool per logged-in user.
//
// The running copy listens on a local socket (a named pipe on Windows) whose name carries the
// user's id and which only that user may open. A copy that starts takes a lock file first, so that
// two copies starting at the same moment cannot both become the running one; it then tries the
// socket. When a copy answers, the new one sends it "raise" (the running copy restores and raises
// its window) and ends. Otherwise the new copy is the first: it keeps the lock until its window
// exists and the socket listens (Publish). A socket file left behind by a killed copy answers
// nobody and is replaced. A socket that another user owns, or on which another user's process
// listens, is never asked anything and never keeps the tool from starting.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

class TSharedMem {
 public:
  // Checks for a running copy under `name` and asks it to come to the front. Never throws;
  // without a usable lock or socket the tool simply runs without the guard.
  explicit TSharedMem(const QString& name);
  ~TSharedMem();
  TSharedMem(const TSharedMem&) = delete;
  TSharedMem& operator=(const TSharedMem&) = delete;

  // Another copy runs (it got the raise request) or is just starting.
  bool AlreadyRunning = false;

  // First copy: starts listening for later copies (needs the application object) and releases
  // the start lock. Each raise request restores `mainWindow` when minimised, raises and activates
  // it, then calls `onRaise` when given.
  void Publish(QWidget* mainWindow, std::function<void()> onRaise = {});

  // Where the lock file and the socket live: the user's runtime folder when it is private to the
  // user, else the user's own folder "vestrel-<uid>" (mode 0700, owned by the user) in the temp
  // folder, made when missing (on Windows the user's own temporary folder); empty when there is
  // none (the tool then runs without the guard).
  static QString GuardDir();
  // The socket path (a pipe name on Windows) and lock path for `name`; both include the user's
  // id (app/platform/InstanceGuard.h).
  static QString ServerName(const QString& name);
  static QString LockPath(const QString& name);

  // The means of the guard, kept for the whole run.
  QString Name;
  std::unique_ptr<QLockFile> StartLock;
  std::unique_ptr<QLocalServer> Server;
};
