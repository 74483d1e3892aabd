// The two programs together, as a user runs them: vestrel-emulator with no ESC behind its adaptor
// and a trace, and vestrel on the offscreen platform listing the emulated adaptor. The trace shows
// what the tool wrote.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <signal.h>

#include <string>
#include <vector>

#include "core/QtEventClock.h"
#include "tests/e2e/Programs.h"

namespace vestrel::testing {
namespace {

constexpr int kPatienceMs = kProgramPatienceMs;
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

TEST(Programs, TheToolPollsTheEmulatedAdaptorWithHelloReportsAtLeast150MsApart) {
  // A runtime folder of its own, so that a tool running on the desktop is not raised instead.
  ProgramFolder dir;
  ASSERT_TRUE(dir.Valid());
  const QString tracePath = dir.Path("trace.jsonl");

  QtEventClock clock;
  EmulatorProgram emulatorProgram;
  ASSERT_TRUE(emulatorProgram.Start(clock, dir.Socket(), {"--no-esc", "--trace", tracePath}));
  QProcess& emulator = emulatorProgram.Process();

  QProcess tool;
  QProcessEnvironment env = dir.Environment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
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
  // after the last one ended, so no two hellos are closer. The times are when the emulator's
  // process took each report, which a busy machine can delay: one hello taken late makes the gap
  // after it short by as much. So the span of all of them is checked, with one gap of room for
  // such a delay; a tool polling faster than the protocol allows still fails it by far. The pace
  // of each try is checked exactly on virtual time (PollConnection in
  // tests/esc/EscSessionTest.cpp).
  ASSERT_GE(times.size(), kHellosToSee);
  EXPECT_GE(times.back() - times.front(), 150.0 * static_cast<double>(times.size() - 2))
      << times.size() << " hellos";
  // Which hellos make one poll does not show here: the gap after a poll's tenth try is a try's
  // wait plus anything up to a timer tick, which may be next to nothing. The window test counts
  // the tries of each poll by the timer's ticks.
}

}  // namespace
}  // namespace vestrel::testing
