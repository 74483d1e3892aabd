// The login manager's sleep lock over a real D-Bus: a bus of the test's own (dbus-daemon with its
// own configuration) stands in for the system bus, and a fake login manager on it records what
// the tool asks for and hands out one end of a pipe. The lock is held while the tool keeps its
// end open: the test's end sees the pipe close when the lock is let go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/DiagnosticLog.h"
#include "stack/LogindSleepGuard.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

const Release kOld{"V1.00", "1.00", PatternBytes(1024, 10), PatternBytes(256, 11)};
const Release kNew{"V2.00", "2.00", PatternBytes(1024, 20), PatternBytes(256, 21)};

// How long the tests give the bus daemon to start and a closed pipe to show. Each wait ends as
// soon as what it waits for has happened; this only bounds a run that goes wrong.
constexpr int kPatienceMs = 10000;

// The fake's answer to Inhibit.
enum class Answer { Grant, Refuse, Silent };

class FakeLoginManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLoginManager() override {
    if (readEnd >= 0) ::close(readEnd);
  }

  Answer answer = Answer::Grant;
  std::vector<QStringList> calls;  // the arguments of each Inhibit
  int readEnd = -1;                // the end of the pipe the lock's end belongs to

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    calls.push_back({what, who, why, mode});
    switch (answer) {
      case Answer::Refuse:
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                       QStringLiteral("Permission denied"));
        return {};
      case Answer::Silent:
        setDelayedReply(true);  // and never answers
        return {};
      case Answer::Grant:
        break;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
      return {};
    }
    readEnd = ends[0];
    const QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
    ::close(ends[1]);
    return lock;
  }
};

// True when every copy of the pipe's other end has been closed.
bool PipeClosed(int readEnd, int waitMs) {
  pollfd p{readEnd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) != 1) return false;
  char byte;
  return ::read(readEnd, &byte, 1) == 0;
}

class SleepLockBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
      GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    ASSERT_TRUE(dir_.isValid());
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <listen>unix:path=%1</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow user=\"*\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "    <allow send_destination=\"*\"/>\n"
                   "    <allow receive_sender=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(dir_.filePath(QStringLiteral("bus")))
                   .toUtf8());
    file.close();
    daemon_.setProgram(daemon);
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.start();
    ASSERT_TRUE(daemon_.waitForStarted(kPatienceMs)) << daemon_.errorString().toStdString();
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kPatienceMs)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon did not say where it listens: "
                                     << daemon_.readAllStandardError().toStdString();
    SetActiveDiagnosticLog(&log_);
  }

  void TearDown() override {
    SetActiveDiagnosticLog(nullptr);
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished(kPatienceMs);
    }
  }

  // The fake login manager on the test's bus, under logind's name and path.
  void ServeLoginManager(FakeLoginManager& fake) {
    QDBusConnection server =
        QDBusConnection::connectToBus(address_, QStringLiteral("fake-login-manager"));
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/login1"), &fake,
                                      QDBusConnection::ExportAllSlots));
  }
  void StopServing() { QDBusConnection::disconnectFromBus(QStringLiteral("fake-login-manager")); }

  // An ESC on V1.00 whose catalogue lists V2.00, with the login manager's guard on the stack.
  void Prepare(EscRig& rig, int timeoutMs) {
    rig.MakeCatalogue({kOld, kNew});
    rig.emulator->esc.onUpgrade = [](emu::EscModel& esc) { esc.driverVersion = "V2.00"; };
    rig.stack.SetSleepGuard(std::make_unique<LogindSleepGuard>(timeoutMs));
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    rig.screen.SetSoftwareIndex(0);
    ASSERT_EQ(rig.screen.SoftwareText(), "V2.00");
  }

  std::vector<std::string> LogEvents() const {
    std::vector<std::string> events;
    for (const DiagnosticLog::Entry& e : log_.Entries())
      if (e.kind == DiagnosticLog::Kind::Event) events.push_back(e.text);
    return events;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& e : LogEvents())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  DiagnosticLog log_;
};

// Granted: asked for before the first block with what, who, why and mode, held while the blocks
// go, and the file descriptor closed once the upgrade has ended, however it ended.
TEST_F(SleepLockBus, TheLockIsTakenForTheTransferAndItsDescriptorClosedAfterIt) {
  const QString chinese = QStringLiteral("正在升级电调固件至版本 %1");
  struct Case {
    const char* name;
    std::string language;     // the lang.ini section chosen
    std::string reasonBytes;  // that section's reason, as lang.ini holds it; "" the default
    uint32_t unplugAtBlock;   // 0: the upgrade succeeds
    QString why;
    std::string closing;
  };
  const std::string failed =
      "upgrade_fail(Program Error.)\nKeep the ESC powered and connected and upgrade again at "
      "once; do not fly with it until an upgrade has succeeded.";
  QStringEncoder gb18030("GB18030");
  ASSERT_TRUE(gb18030.isValid());
  const QByteArray legacy = gb18030.encode(chinese);
  const std::vector<Case> cases = {
      {"success", "english", "", 0, QStringLiteral("Upgrading the ESC firmware to version 2.00"),
       UpgradeSucceeded("V2.00")},
      {"unplug during image 2", "english", "", 70,
       QStringLiteral("Upgrading the ESC firmware to version 2.00"), failed},
      {"success, the reason in Chinese (UTF-8)", "chinese", chinese.toStdString(), 0,
       chinese.arg(QStringLiteral("2.00")), UpgradeSucceeded("V2.00")},
      {"success, the reason in Chinese (GB18030)", "chinese", legacy.toStdString(), 0,
       chinese.arg(QStringLiteral("2.00")), UpgradeSucceeded("V2.00")},
  };
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
  for (const auto& c : cases) {
    FakeLoginManager fake;
    ServeLoginManager(fake);
    EscRig rig;
    if (!c.reasonBytes.empty())
      rig.texts.LangIni = IniFile::Parse("[chinese]\nsleep_upgrading=" + c.reasonBytes + "\n");
    rig.texts.LangSection = c.language;
    Prepare(rig, kPatienceMs);
    // At the first block: asked for once, and the lock's end still open.
    size_t callsAtFirstBlock = 0;
    bool heldAtFirstBlock = false;
    bool heldAtLastBlock = false;
    uint32_t lastBlock = 0;
    const auto refuse = rig.emulator->esc.refuseReceivedBlock;
    rig.emulator->esc.refuseReceivedBlock = [&](uint32_t block) {
      if (block == 1) {
        callsAtFirstBlock = fake.calls.size();
        heldAtFirstBlock = fake.readEnd >= 0 && !PipeClosed(fake.readEnd, 0);
      }
      heldAtLastBlock = fake.readEnd >= 0 && !PipeClosed(fake.readEnd, 0);
      lastBlock = block;
      if (block == c.unplugAtBlock) rig.emulator->faults.unplugAfter = rig.emulator->hostReports();
      return refuse(block);
    };

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{c.closing}) << c.name;
    ASSERT_EQ(fake.calls.size(), 1u) << c.name;
    EXPECT_EQ(fake.calls[0],
              (QStringList{QStringLiteral("sleep:shutdown:idle"), QStringLiteral("Vestrel"), c.why,
                           QStringLiteral("block")}))
        << c.name;
    EXPECT_EQ(callsAtFirstBlock, 1u) << c.name;
    EXPECT_TRUE(heldAtFirstBlock) << c.name;
    EXPECT_TRUE(heldAtLastBlock) << c.name << " (block " << lastBlock << ")";
    ASSERT_GE(fake.readEnd, 0) << c.name;
    EXPECT_TRUE(PipeClosed(fake.readEnd, kPatienceMs)) << c.name;
    EXPECT_TRUE(Logged("sleep lock taken")) << c.name;
    EXPECT_TRUE(Logged("sleep lock released")) << c.name;
    EXPECT_FALSE(Logged("no sleep lock")) << c.name;
    StopServing();
    log_.Clear();
  }
}

// Without a lock the upgrade goes on, and the diagnostic log says why there was none.
TEST_F(SleepLockBus, WithoutTheLoginManagerTheUpgradeGoesOnAndTheLogSaysWhy) {
  struct Case {
    const char* name;
    bool bus;         // DBUS_SYSTEM_BUS_ADDRESS names the test's bus, else a path nobody serves
    bool logind;      // the fake login manager is on the bus
    Answer answer;    // what it answers
    std::string why;  // in the log line
  };
  const std::vector<Case> cases = {
      {"no system bus", false, false, Answer::Grant, "no system bus at unix:path="},
      {"no login manager on the bus", true, false, Answer::Grant,
       "org.freedesktop.DBus.Error.ServiceUnknown"},
      {"an error reply", true, true, Answer::Refuse, "org.freedesktop.DBus.Error.AccessDenied"},
      {"no answer in time", true, true, Answer::Silent, "org.freedesktop.DBus.Error.NoReply"},
  };
  for (const auto& c : cases) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            c.bus ? address_.toUtf8()
                  : ("unix:path=" + dir_.filePath(QStringLiteral("nobody-listens"))).toUtf8());
    FakeLoginManager fake;
    fake.answer = c.answer;
    if (c.logind) ServeLoginManager(fake);
    EscRig rig;
    Prepare(rig, 300);  // the silent login manager's case waits this long

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{UpgradeSucceeded("V2.00")})
        << c.name;
    EXPECT_EQ(rig.emulator->esc.image1, kNew.image1) << c.name;
    EXPECT_EQ(rig.emulator->esc.image2, kNew.image2) << c.name;
    EXPECT_EQ(fake.calls.size(), c.logind ? 1u : 0u) << c.name;
    EXPECT_TRUE(Logged("no sleep lock, the upgrade goes on without it: ")) << c.name;
    EXPECT_TRUE(Logged(c.why)) << c.name;
    EXPECT_FALSE(Logged("sleep lock taken")) << c.name;
    if (c.logind) StopServing();
    log_.Clear();
  }
}

}  // namespace
}  // namespace vestrel::testing

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "SleepLockBusTest.moc"
