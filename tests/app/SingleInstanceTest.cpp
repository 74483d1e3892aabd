// One copy per user, with real processes of the tool on the offscreen platform. Each test gives
// its copies a runtime and temp folder of their own, so tests never meet each other's copies.
// VESTREL_TRACE_INSTANCE makes a copy say on stderr whether it is the first ("first", then
// "ready" once it listens) or a later one ("second"), and when it got a raise request ("raise").
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Sharedmem.h"

namespace vestrel::testing {
namespace {

constexpr int kStartMs = 20000;  // generous: the machine may be busy building

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    runtimeDir = root.filePath("run");
    ASSERT_TRUE(QDir().mkpath(runtimeDir));
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(root.filePath("tmp")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("data")));
  }

  // Starts a copy of the tool. `exitAfterRaise`: the copy ends after its first raise request.
  std::unique_ptr<QProcess> Start(bool exitAfterRaise) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.insert("TMPDIR", root.filePath("tmp"));
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("VESTREL_DATA_DIR", root.filePath("data"));
    env.insert("VESTREL_TRACE_INSTANCE", "1");
    if (exitAfterRaise)
      env.insert("VESTREL_TEST_EXIT_AFTER_RAISE", "1");
    else
      env.remove("VESTREL_TEST_EXIT_AFTER_RAISE");
    process->setProcessEnvironment(env);
    process->setProgram(QStringLiteral(VESTREL_BINARY));
    process->start();
    EXPECT_TRUE(process->waitForStarted(kStartMs));
    return process;
  }

  // Waits until the copy has written `line` on stderr (or has ended). Keeps what it read.
  static bool WaitForLine(QProcess& process, QByteArray& seen, const QByteArray& line) {
    const QByteArray wanted = "vestrel-instance: " + line + "\n";
    QDeadlineTimer deadline(kStartMs);
    while (!seen.contains(wanted)) {
      if (deadline.hasExpired()) return false;
      if (process.state() == QProcess::NotRunning) {
        seen += process.readAllStandardError();
        return seen.contains(wanted);
      }
      process.waitForReadyRead(100);
      seen += process.readAllStandardError();
    }
    return true;
  }

  static void ExpectCleanExit(QProcess& process, QByteArray& seen) {
    if (process.state() != QProcess::NotRunning) {
      EXPECT_TRUE(process.waitForFinished(kStartMs));
    }
    seen += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << seen.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << seen.toStdString();
  }

  QString SocketPath() const {
    return runtimeDir + QStringLiteral("/pelliform-tarnwick-%1.socket").arg(getuid());
  }

  QTemporaryDir root;
  QString runtimeDir;
};

TEST_F(SingleInstanceTest, SecondCopyRaisesTheFirstAndExitsAndAfterwardsANewStartIsFirst) {
  QByteArray firstErr, secondErr;
  auto first = Start(/*exitAfterRaise=*/true);
  ASSERT_TRUE(WaitForLine(*first, firstErr, "ready")) << firstErr.toStdString();
  EXPECT_TRUE(firstErr.contains("vestrel-instance: first\n"));
  EXPECT_TRUE(QFile::exists(SocketPath()));

  auto second = Start(false);
  ExpectCleanExit(*second, secondErr);
  EXPECT_TRUE(secondErr.contains("vestrel-instance: second\n")) << secondErr.toStdString();
  EXPECT_FALSE(secondErr.contains("ready"));  // it built no window and listened nowhere

  ASSERT_TRUE(WaitForLine(*first, firstErr, "raise")) << firstErr.toStdString();
  ExpectCleanExit(*first, firstErr);
  EXPECT_FALSE(QFile::exists(SocketPath()));

  QByteArray thirdErr;
  auto third = Start(true);
  ASSERT_TRUE(WaitForLine(*third, thirdErr, "ready")) << thirdErr.toStdString();
  EXPECT_TRUE(thirdErr.contains("vestrel-instance: first\n"));
  QByteArray fourthErr;
  auto fourth = Start(false);
  ExpectCleanExit(*fourth, fourthErr);
  ASSERT_TRUE(WaitForLine(*third, thirdErr, "raise"));
  ExpectCleanExit(*third, thirdErr);
}

TEST_F(SingleInstanceTest, SocketLeftByAKilledCopyDoesNotBlockTheNextStart) {
  QByteArray killedErr;
  auto killed = Start(false);
  ASSERT_TRUE(WaitForLine(*killed, killedErr, "ready")) << killedErr.toStdString();
  ::kill(static_cast<pid_t>(killed->processId()), SIGKILL);
  ASSERT_TRUE(killed->waitForFinished(kStartMs));
  ASSERT_TRUE(QFile::exists(SocketPath()));  // left behind

  QByteArray nextErr, laterErr;
  auto next = Start(true);
  ASSERT_TRUE(WaitForLine(*next, nextErr, "ready")) << nextErr.toStdString();
  EXPECT_TRUE(nextErr.contains("vestrel-instance: first\n"));
  // It really listens: a later copy reaches it.
  auto later = Start(false);
  ExpectCleanExit(*later, laterErr);
  EXPECT_TRUE(laterErr.contains("vestrel-instance: second\n"));
  ASSERT_TRUE(WaitForLine(*next, nextErr, "raise"));
  ExpectCleanExit(*next, nextErr);
}

TEST_F(SingleInstanceTest, TwoCopiesStartingTogetherMakeExactlyOneFirst) {
  QByteArray errA, errB;
  auto a = Start(true);
  auto b = Start(true);
  // One of them becomes the first copy and ends after the other one's raise request; the other
  // ends at once.
  ExpectCleanExit(*a, errA);
  ExpectCleanExit(*b, errB);
  const int firsts = (errA.contains("vestrel-instance: ready\n") ? 1 : 0) +
                     (errB.contains("vestrel-instance: ready\n") ? 1 : 0);
  const int seconds = (errA.contains("vestrel-instance: second\n") ? 1 : 0) +
                      (errB.contains("vestrel-instance: second\n") ? 1 : 0);
  EXPECT_EQ(firsts, 1) << errA.toStdString() << "\n--\n" << errB.toStdString();
  EXPECT_EQ(seconds, 1);
  EXPECT_TRUE(errA.contains("raise") || errB.contains("raise"));
}

TEST(SharedMemNames, CarryTheUserId) {
  const QString uid = QString::number(getuid());
  EXPECT_TRUE(TSharedMem::ServerName("Pelliform Tarnwick").endsWith("-" + uid + ".socket"));
  EXPECT_TRUE(TSharedMem::LockPath("Pelliform Tarnwick").endsWith("-" + uid + ".lock"));
}

}  // namespace
}  // namespace vestrel::testing
