// The vestrel-emulator program as users run it: options, the socket, the trace, and stopping.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "core/QtEventClock.h"
#include "hid/AdaptorManager.h"
#include "hid/SocketHidController.h"

namespace vestrel::emu {
namespace {

using Bytes = std::vector<uint8_t>;

// Bounds each wait for the child program to start, finish or answer; a wait whose condition holds
// ends sooner.
constexpr int kPatienceMs = 5000;

class EmulatorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("adaptor.sock");
    tracePath = dir.filePath("trace.jsonl");
  }

  // Runs the program to its end and returns its exit code; its output lands in `output`.
  int RunToEnd(const QStringList& arguments) {
    QProcess process;
    // Standard output and error are merged, so help text and error messages land in `output`
    // whichever stream the program writes them to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(VESTREL_EMULATOR_PROGRAM, arguments);
    if (!process.waitForFinished(kPatienceMs)) return -1;
    output = process.readAll().toStdString();
    // A crash or a kill by signal reads as -1, so only an orderly exit yields a real exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  void Start(QProcess& process, QStringList extra = {}) {
    // Only standard output is read here; error output goes straight to the test's own stream, so a
    // failing run still shows it.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(VESTREL_EMULATOR_PROGRAM, QStringList{"--socket", path} + extra);
    ASSERT_TRUE(process.waitForStarted(kPatienceMs));
  }

  // Stops the program with `signal` and returns its exit code.
  int Stop(QProcess& process, int signal) {
    ::kill(static_cast<pid_t>(process.processId()), signal);
    // Exit code 0 comes back only when the program catches the signal and exits normally; dying of
    // it reads as -1.
    if (!process.waitForFinished(kPatienceMs)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QTemporaryDir dir;
  QString path;
  QString tracePath;
  std::string output;
};

TEST_F(EmulatorProgramTest, HelpListsEveryOption) {
  EXPECT_EQ(RunToEnd({"--help"}), 0);
  for (const char* option :
       {"--socket PATH", "--trace FILE", "--no-esc", "--product TEXT", "--help"}) {
    EXPECT_NE(output.find(option), std::string::npos) << option;
  }
}

TEST_F(EmulatorProgramTest, AWrongCommandLineSaysWhatIsWrong) {
  struct Case {
    QStringList arguments;
    const char* message;
  };
  // Each mistake ends with exit code 2 and is named in the output; the check after the loop
  // expects 1 instead, for a socket that cannot be made because its folder does not exist.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--socket"}, "--socket needs PATH"},
      {{"--no-esc=yes", "--socket", "x"}, "--no-esc takes no value"},
      {{"--trace", "t.jsonl"}, "--socket PATH is required"},
      {{"stray"}, "unknown option stray"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunToEnd(c.arguments), 2) << c.message;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  EXPECT_EQ(RunToEnd({"--socket", dir.filePath("no/such/dir/a.sock")}), 1);
}

TEST_F(EmulatorProgramTest, ServesTheToolTracesAndStopsCleanly) {
  QtEventClock clock;
  SessionState state;
  SocketHidController hid(path);
  // The tool's own adaptor manager watches the socket, so the program is seen as the tool would
  // see it.
  AdaptorManager manager(hid, clock, state, [] {});

  QProcess emulator;
  Start(emulator, {"--trace", tracePath, "--product=Bench Adaptor"});
  ASSERT_TRUE(clock.WaitUntil([&] { return manager.AdaptorPresent(); }, kPatienceMs));
  // The --product=TEXT form, with an equals sign, names the adaptor in the device list.
  EXPECT_EQ(manager.DevListBox().Text(0), "Bench Adaptor");

  const Bytes hello = {0xA5, 0x00, 0xFF, 0x5A};
  ASSERT_EQ(manager.SendReport(hello.data(), 4), 1);
  Bytes buffer(512, 0);
  ASSERT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0xA5, 0x01, 0xFE, 0x5A}));

  EXPECT_EQ(Stop(emulator, SIGTERM), 0);
  // Stopping cleanly removes the socket file, and the manager then notices that the adaptor is
  // gone.
  EXPECT_FALSE(QFile::exists(path));
  ASSERT_TRUE(clock.WaitUntil([&] { return !manager.AdaptorPresent(); }, kPatienceMs));

  QFile trace(tracePath);
  ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
  // One JSON line per event: the connection, the host's report, the ESC's answer and the
  // disconnection, with each report written in hex starting at its report ID 01.
  const QList<QByteArray> lines = trace.readAll().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].contains("\"dir\": \"event\", \"event\": \"connected\""));
  EXPECT_TRUE(lines[1].contains("\"dir\": \"host\", \"report\": \"01a500ff5a00"));
  EXPECT_TRUE(lines[2].contains("\"dir\": \"esc\", \"report\": \"01a501fe5a00"));
  EXPECT_TRUE(lines[3].contains("\"event\": \"disconnected\""));

  // Started again, with no ESC behind the adaptor this time, and stopped with Ctrl+C.
  QProcess again;
  Start(again, {"--no-esc"});
  ASSERT_TRUE(clock.WaitUntil([&] { return manager.AdaptorPresent(); }, kPatienceMs));
  ASSERT_EQ(manager.SendReport(hello.data(), 4), 1);
  // Without an ESC the write still succeeds, but nothing comes back.
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
  EXPECT_EQ(Stop(again, SIGINT), 0);
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(EmulatorProgramTest, AStaleSocketFileIsReplacedButALiveOneIsNot) {
  // A plain file at the socket path, not a listening socket, which the program must replace.
  QFile stale(path);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));  // left behind by a crash, say
  stale.close();

  QProcess first;
  Start(first);
  QtEventClock clock;
  SocketHidController hid(path);
  ASSERT_TRUE(clock.WaitUntil([&] { return hid.Present(); }, kPatienceMs));

  // A second program on a live socket gives up with exit code 1 and leaves the first one serving.
  EXPECT_EQ(RunToEnd({"--socket", path}), 1);
  EXPECT_NE(output.find("another program listens"), std::string::npos) << output;
  EXPECT_TRUE(hid.Present());
  EXPECT_EQ(Stop(first, SIGTERM), 0);
}

}  // namespace
}  // namespace vestrel::emu
