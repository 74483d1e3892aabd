// The two programs together, as a user runs them: vestrel-emulator with no ESC behind its adaptor
// and a trace, and vestrel on the offscreen platform listing the emulated adaptor. The trace shows
// what the tool wrote.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>

#include <string>
#include <vector>

#include "core/QtEventClock.h"

namespace vestrel::testing {
namespace {

constexpr int kPatienceMs = 8000;
// More than a poll's worth: about 3 s after the tool starts.
constexpr size_t kHellosToSee = 16;

struct TraceLine {
  double tMs;
  std::string dir;
  QByteArray report;  // bytes, for host and esc lines
  std::string event;
};

std::vector<TraceLine> ReadTrace(const QString& path, std::string* problem) {
  std::vector<TraceLine> lines;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *problem = "no trace";
    return lines;
  }
  for (const QByteArray& raw : file.readAll().split('\n')) {
    if (raw.isEmpty()) continue;
    const QJsonDocument json = QJsonDocument::fromJson(raw);
    if (!json.isObject()) {
      *problem = "not a JSON object: " + raw.toStdString();
      continue;
    }
    const QJsonObject o = json.object();
    lines.push_back({o.value("t_ms").toDouble(-1), o.value("dir").toString().toStdString(),
                     QByteArray::fromHex(o.value("report").toString().toLatin1()),
                     o.value("event").toString().toStdString()});
  }
  return lines;
}

// Handles events until `done` holds or `timeoutMs` passed, looking again every 20 ms (files and
// processes do not wake the event loop by themselves).
bool WaitFor(QtEventClock& clock, const std::function<bool()>& done, uint32_t timeoutMs) {
  QTimer look;
  look.start(20);
  return clock.WaitUntil(done, timeoutMs);
}

void Stop(QProcess& process, int signal) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process.processId()), signal);
  if (!process.waitForFinished(kPatienceMs)) {
    process.kill();
    process.waitForFinished(kPatienceMs);
  }
}

TEST(Programs, TheToolPollsTheEmulatedAdaptorWithHelloReportsAtLeast150MsApart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString socket = dir.filePath("adaptor.sock");
  const QString tracePath = dir.filePath("trace.jsonl");
  // A runtime folder of its own, so that a tool running on the desktop is not raised instead.
  for (const char* sub : {"run", "config", "data"})
    ASSERT_TRUE(QDir(dir.path()).mkdir(sub));
  ASSERT_TRUE(QFile::setPermissions(dir.filePath("run"),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  QtEventClock clock;
  QProcess emulator;
  emulator.setProcessChannelMode(QProcess::ForwardedChannels);
  emulator.start(VESTREL_EMULATOR_PROGRAM, {"--socket", socket, "--no-esc", "--trace", tracePath});
  ASSERT_TRUE(emulator.waitForStarted(kPatienceMs));
  ASSERT_TRUE(WaitFor(
      clock, [&] { return QFile::exists(socket); }, kPatienceMs));

  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("VESTREL_EMULATOR", socket);
  env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("VESTREL_DATA_DIR", dir.filePath("data"));
  tool.setProcessEnvironment(env);
  tool.setProcessChannelMode(QProcess::ForwardedChannels);
  tool.start(VESTREL_BINARY, {});
  ASSERT_TRUE(tool.waitForStarted(kPatienceMs));

  // Until more than a poll's worth of hellos has come.
  std::string problem;
  auto hostReports = [&] {
    size_t n = 0;
    for (const TraceLine& line : ReadTrace(tracePath, &problem))
      n += line.dir == "host";
    return n;
  };
  EXPECT_TRUE(WaitFor(
      clock, [&] { return hostReports() >= kHellosToSee; }, kPatienceMs))
      << hostReports() << " reports";
  EXPECT_EQ(tool.state(), QProcess::Running) << "the tool ended by itself";
  Stop(tool, SIGTERM);
  Stop(emulator, SIGTERM);
  EXPECT_EQ(emulator.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(emulator.exitCode(), 0);

  const std::vector<TraceLine> trace = ReadTrace(tracePath, &problem);
  EXPECT_EQ(problem, "");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front().event, "connected");
  EXPECT_EQ(trace.back().event, "disconnected");

  std::vector<double> times;
  const QByteArray hello = QByteArray::fromHex("01a500ff5a");
  for (const TraceLine& line : trace) {
    EXPECT_NE(line.dir, "esc") << "nothing answers behind the adaptor";
    if (line.dir != "host") continue;
    // Report ID 1, the hello frame, and zeros to the 64 bytes after the report ID.
    ASSERT_EQ(line.report.size(), 65) << line.report.toHex().toStdString();
    EXPECT_TRUE(line.report.startsWith(hello)) << line.report.toHex().toStdString();
    EXPECT_EQ(line.report.mid(5).count('\0'), 60) << line.report.toHex().toStdString();
    times.push_back(line.tMs);
  }
  // Every try of a poll starts at least 150 ms after the one before, and a poll starts only
  // after the last one ended, so no two hellos are closer.
  ASSERT_GE(times.size(), kHellosToSee);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 150.0) << "hellos " << i - 1 << " and " << i;
  // Which hellos make one poll does not show here: the gap after a poll's tenth try is a try's
  // wait plus anything up to a timer tick, which may be next to nothing. The window test counts
  // the tries of each poll by the timer's ticks.
}

}  // namespace
}  // namespace vestrel::testing
