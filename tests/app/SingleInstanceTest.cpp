// One copy per user, with real processes of the tool on the offscreen platform. Each test gives
// its copies a runtime and temp folder of their own, so tests never meet each other's copies.
// VESTREL_TRACE_INSTANCE makes a copy say on stderr whether it is the first ("first", then
// "ready" once it listens) or a later one ("second"), and when it got a raise request ("raise").
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Sharedmem.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

constexpr int kStartMs = 20000;  // generous: the machine may be busy building

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtimeDir = Root("run");
    ASSERT_TRUE(QDir().mkpath(runtimeDir));
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(Root("tmp")));
    ASSERT_TRUE(QDir().mkpath(Root("data")));
  }

  // Starts a copy of the tool. `exitAfterRaise`: the copy ends after its first raise request.
  // Without `runtimeFolder` the copy has no XDG_RUNTIME_DIR.
  std::unique_ptr<QProcess> Start(bool exitAfterRaise, bool runtimeFolder = true) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (runtimeFolder)
      env.insert("XDG_RUNTIME_DIR", runtimeDir);
    else
      env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", Root("tmp"));
    env.insert("XDG_CONFIG_HOME", Root("config"));
    env.insert("XDG_STATE_HOME", Root("state"));
    env.insert("VESTREL_DATA_DIR", Root("data"));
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

  QString Root(const QString& name) const {
    return QString::fromStdString(root.File(name.toStdString()));
  }

  // Reachable by another user: one test has such a user take names in it.
  TempFolder root{"vestrel-instance", TempFolder::Reach::OtherUsers};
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

// A process of another user (uid 65534) that makes `folders` and listens on `sockets`; it runs
// until the returned process is killed.
pid_t ListenAsAnotherUser(const std::vector<QString>& folders,
                          const std::vector<QString>& sockets) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    for (const QString& folder : folders)
      if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0) _exit(2);
    for (const QString& path : sockets) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const QByteArray name = QFile::encodeName(path);
      if (fd < 0 || static_cast<size_t>(name.size()) >= sizeof address.sun_path) _exit(3);
      std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 8) != 0)
        _exit(4);
    }
    if (write(ready[1], "r", 1) != 1) _exit(5);
    for (;;)
      pause();
  }
  close(ready[1]);
  char answer = 0;
  const bool up = pid > 0 && read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  if (!up && pid > 0) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Without XDG_RUNTIME_DIR the guard lives in a private folder of the user's in the temp folder.
// Another user listening at the guard's names, or holding the folder's name, neither stops the
// tool from starting nor takes its raise requests; and a socket in the user's folder that belongs
// to someone else is never obeyed.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderOtherUsersCannotStandInForTheRunningCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString tmp = Root("tmp");
  ASSERT_EQ(chmod(QFile::encodeName(tmp).constData(), 01777), 0);
  const QString uid = QString::number(getuid());
  const QString socketName = QStringLiteral("pelliform-tarnwick-%1.socket").arg(uid);
  const QString taken = tmp + "/vestrel-" + uid;
  const pid_t other =
      ListenAsAnotherUser({taken}, {tmp + "/" + socketName, taken + "/" + socketName});
  ASSERT_GT(other, 0);

  QByteArray firstErr, secondErr;
  auto first = Start(/*exitAfterRaise=*/true, /*runtimeFolder=*/false);
  ASSERT_TRUE(WaitForLine(*first, firstErr, "ready")) << firstErr.toStdString();
  EXPECT_TRUE(firstErr.contains("vestrel-instance: first\n"));
  auto second = Start(false, false);
  ExpectCleanExit(*second, secondErr);
  EXPECT_TRUE(secondErr.contains("vestrel-instance: second\n")) << secondErr.toStdString();
  ASSERT_TRUE(WaitForLine(*first, firstErr, "raise")) << firstErr.toStdString();
  ExpectCleanExit(*first, firstErr);
  ::kill(other, SIGKILL);
  waitpid(other, nullptr, 0);

  // The folder the copies agreed on is the user's own and closed to everyone else.
  struct stat st {};
  const QString own = taken + "-1";
  ASSERT_EQ(lstat(QFile::encodeName(own).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A socket listening in the user's own folder but owned by another user is not obeyed.
  QLocalServer stranger;
  ASSERT_TRUE(stranger.listen(own + "/" + socketName));
  ASSERT_EQ(chown(QFile::encodeName(own + "/" + socketName).constData(), 65534, 65534), 0);
  QByteArray thirdErr;
  auto third = Start(true, false);
  ASSERT_TRUE(WaitForLine(*third, thirdErr, "ready")) << thirdErr.toStdString();
  EXPECT_TRUE(thirdErr.contains("vestrel-instance: first\n")) << thirdErr.toStdString();
  QByteArray fourthErr;
  auto fourth = Start(false, false);
  ExpectCleanExit(*fourth, fourthErr);
  EXPECT_TRUE(fourthErr.contains("vestrel-instance: second\n")) << fourthErr.toStdString();
  ASSERT_TRUE(WaitForLine(*third, thirdErr, "raise"));
  ExpectCleanExit(*third, thirdErr);
}

TEST(SharedMemNames, CarryTheUserId) {
  const QString uid = QString::number(getuid());
  EXPECT_TRUE(TSharedMem::ServerName("Pelliform Tarnwick").endsWith("-" + uid + ".socket"));
  EXPECT_TRUE(TSharedMem::LockPath("Pelliform Tarnwick").endsWith("-" + uid + ".lock"));
}

}  // namespace
}  // namespace vestrel::testing
