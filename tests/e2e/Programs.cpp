/*
 * Runs the tool's programs in tests. A ProgramFolder builds run, config and data folders and an
 * environment pointing at them. EmulatorProgram starts vestrel-emulator on the folder's socket and
 * uses WaitFor to see the socket appear. Stop ends a process with a signal and falls back to a
 * kill.
 */
#include "tests/e2e/Programs.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <signal.h>

namespace vestrel::testing {

// The timer is never connected; its 20 ms ticks only wake the event loop so `done` is checked
// again. It stops when the function returns.
bool WaitFor(QtEventClock& clock, const std::function<bool()>& done, uint32_t timeoutMs) {
  QTimer look;
  look.start(20);
  return clock.WaitUntil(done, timeoutMs);
}

// A process that is not running returns at once. Otherwise it is sent `signal` and given
// kProgramPatienceMs, then killed outright.
void Stop(QProcess& process, int signal) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process.processId()), signal);
  if (!process.waitForFinished(kProgramPatienceMs)) {
    process.kill();
    process.waitForFinished(kProgramPatienceMs);
  }
}

// The && chain skips every later step once one fails, so valid_ ends true only if the folder, all
// three subfolders and the owner-only run permission succeed.
ProgramFolder::ProgramFolder() {
  valid_ = dir_.isValid();
  for (const char* sub : {"run", "config", "data"})
    valid_ = valid_ && QDir(dir_.path()).mkdir(QString::fromLatin1(sub));
  valid_ = valid_ && QFile::setPermissions(Path(QStringLiteral("run")),
                                           QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment ProgramFolder::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("VESTREL_EMULATOR"), Socket());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_STATE_HOME"), Path(QStringLiteral("state")));
  env.insert(QStringLiteral("VESTREL_DATA_DIR"), Path(QStringLiteral("data")));
  return env;
}

// The socket file appearing is taken as the program being ready to serve. Without this wait a
// client could connect too early.
bool EmulatorProgram::Start(QtEventClock& clock, const QString& socket, const QStringList& args) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(VESTREL_EMULATOR_PROGRAM),
                 QStringList{QStringLiteral("--socket"), socket} + args);
  if (!process_.waitForStarted(kProgramPatienceMs)) return false;
  return WaitFor(
      clock, [&] { return QFile::exists(socket); }, kProgramPatienceMs);
}

void EmulatorProgram::End() {
  Stop(process_, SIGTERM);
}

}  // namespace vestrel::testing
