// The tool's programs run as a user runs them: a scratch folder that gives each program its own
// runtime, configuration and data folders, vestrel-emulator serving a socket, and waits that
// handle events while a file or a process is watched. The window's program tests and the command
// line's tests share these.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "core/QtEventClock.h"

namespace vestrel::testing {

constexpr int kProgramPatienceMs = 8000;

// Handles events until `done` holds or `timeoutMs` passed, looking again every 20 ms (files and
// processes do not wake the event loop by themselves).
bool WaitFor(QtEventClock& clock, const std::function<bool()>& done, uint32_t timeoutMs);

// Sends `signal` and waits for the end; kills a process that does not end.
void Stop(QProcess& process, int signal);

// run/ (user-only, the runtime folder), config/ and data/ in a folder of their own, so that no
// program of a test meets a copy running on the desktop.
class ProgramFolder {
 public:
  ProgramFolder();
  bool Valid() const { return valid_; }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // The environment of a program of the tool: no display, these folders, the emulator's socket.
  QProcessEnvironment Environment() const;
  QString Socket() const { return Path(QStringLiteral("adaptor.sock")); }

 private:
  QTemporaryDir dir_;
  bool valid_ = false;
};

// vestrel-emulator serving the folder's socket.
class EmulatorProgram {
 public:
  ~EmulatorProgram() { End(); }
  // Starts it with `args` (after --socket) and waits until the socket is there.
  bool Start(QtEventClock& clock, const QString& socket, const QStringList& args);
  // Ends it as a user would (SIGTERM); closing the socket unplugs the adaptor.
  void End();
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
};

}  // namespace vestrel::testing
