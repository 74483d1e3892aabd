// The whole tool starting with damaged data files beside it: a real copy of build/bin/vestrel on
// the offscreen platform, with VESTREL_DATA_DIR pointing at a folder of bad files. It must come up
// (its single-instance guard published and the event loop answering) and then end cleanly when a
// second copy asks it to come to the front (VESTREL_TEST_EXIT_AFTER_RAISE). A crash, a sanitizer
// report or a start-up that never finishes fails the case. How long each start took is printed
// for the record; it is not asserted.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "firmware/Sqlite.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

constexpr int kBoundMs = 30000;  // generous: the machine may be busy building

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

QByteArray Noise(int size, uint32_t seed) {
  const std::vector<uint8_t> bytes = PatternBytes(static_cast<size_t>(size), seed);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), size);
}

QByteArray SampleLangIni() {
  QFile file(QStringLiteral(VESTREL_SOURCE_DIR "/data/lang.ini"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

class Startup : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    for (const char* dir : {"run", "tmp", "config", "data"})
      ASSERT_TRUE(QDir().mkpath(root.filePath(dir)));
    QFile::setPermissions(root.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString Data(const QString& name) const { return root.filePath("data/" + name); }

  std::unique_ptr<QProcess> Start() {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
    env.insert("TMPDIR", root.filePath("tmp"));
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("XDG_STATE_HOME", root.filePath("state"));
    env.insert("VESTREL_DATA_DIR", root.filePath("data"));
    env.insert("VESTREL_TRACE_INSTANCE", "1");
    env.insert("VESTREL_TEST_EXIT_AFTER_RAISE", "1");
    env.remove("VESTREL_EMULATOR");
    process->setProcessEnvironment(env);
    process->setProgram(QStringLiteral(VESTREL_BINARY));
    process->start();
    EXPECT_TRUE(process->waitForStarted(kBoundMs));
    return process;
  }

  // Starts the tool, waits until it is up, asks it to the front with a second copy, and expects
  // both to end cleanly. Prints the time to "ready" and to the end.
  void StartAndQuit(const std::string& name) {
    QElapsedTimer timer;
    timer.start();
    auto first = Start();
    QByteArray seen;
    const QByteArray ready = "vestrel-instance: ready\n";
    while (!seen.contains(ready) && first->state() != QProcess::NotRunning &&
           timer.elapsed() < kBoundMs) {
      first->waitForReadyRead(50);
      seen += first->readAllStandardError();
    }
    seen += first->readAllStandardError();
    const qint64 readyMs = timer.elapsed();
    ASSERT_TRUE(seen.contains(ready)) << name << ": never came up\n" << seen.toStdString();

    auto second = Start();
    EXPECT_TRUE(second->waitForFinished(kBoundMs)) << name;
    EXPECT_TRUE(first->waitForFinished(kBoundMs)) << name << ": did not answer the raise request";
    const qint64 endMs = timer.elapsed();
    seen += first->readAllStandardError();
    for (QProcess* p : {first.get(), second.get()}) {
      EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << name << "\n" << seen.toStdString();
      EXPECT_EQ(p->exitCode(), 0) << name << "\n" << seen.toStdString();
    }
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer"})
      EXPECT_FALSE(seen.contains(report)) << name << "\n" << seen.toStdString();
    std::printf("start-up %-40s ready after %4lld ms, ended after %4lld ms\n", name.c_str(),
                static_cast<long long>(readyMs), static_cast<long long>(endMs));
  }

  QTemporaryDir root;
};

TEST_F(Startup, ComesUpAndEndsWithDamagedDataFiles) {
  struct Case {
    const char* name;
    std::function<void(Startup&)> arrange;
  };
  const std::vector<Case> cases = {
      {"sample files", [](Startup& s) { Write(s.Data("lang.ini"), SampleLangIni()); }},
      {"no data files at all", [](Startup&) {}},
      {"lang.ini empty", [](Startup& s) { Write(s.Data("lang.ini"), ""); }},
      {"lang.ini binary", [](Startup& s) { Write(s.Data("lang.ini"), Noise(64 * 1024, 1)); }},
      {"lang.ini 10 MB",
       [](Startup& s) {
         QByteArray huge = "[set]\nlang_select=1\n[chinese]\n";
         while (huge.size() < 10 * 1024 * 1024)
           huge += "filler=" + QByteArray(500, 'x') + "\n";
         Write(s.Data("lang.ini"), huge + "title=" + QByteArray(100000, 'T') + "\n");
       }},
      {"lang.ini without sections",
       [](Startup& s) { Write(s.Data("lang.ini"), "title=x\nimage=vestrel-logo.gif\n"); }},
      {"picture damaged",
       [](Startup& s) {
         Write(s.Data("lang.ini"), "[english]\nimage=broken.gif\n");
         Write(s.Data("broken.gif"), QByteArray("GIF89a\x40\x01\xf0\x00", 10) + Noise(300, 2));
       }},
      {"picture is a folder",
       [](Startup& s) {
         Write(s.Data("lang.ini"), "[english]\nimage=pictures\n");
         QDir().mkpath(s.Data("pictures"));
       }},
      {"settings.db3 empty", [](Startup& s) { Write(s.Data("settings.db3"), ""); }},
      {"settings.db3 random bytes",
       [](Startup& s) { Write(s.Data("settings.db3"), Noise(16384, 3)); }},
      {"settings.db3 a folder", [](Startup& s) { QDir().mkpath(s.Data("settings.db3")); }},
      {"settings.db3 without the columns",
       [](Startup& s) {
         sqlite::Database db;
         ASSERT_TRUE(db.OpenOrCreate(s.Data("settings.db3").toStdString()));
         ASSERT_EQ(db.Execute("create table splash(key INTEGER); create table dbversion(x);"), 0);
       }},
      {"version_control.ini binary",
       [](Startup& s) { Write(s.Data("version_control.ini"), Noise(4096, 4)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(root.filePath("data")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root.filePath("data")));
    c.arrange(*this);
    StartAndQuit(c.name);
  }
}

// The catalogue locked by another program while the tool starts: the start-up check does not
// wait for the lock.
TEST_F(Startup, ComesUpWithTheCatalogueLocked) {
  const std::string path = Data("settings.db3").toStdString();
  {
    sqlite::Database db;
    ASSERT_TRUE(db.OpenOrCreate(path));
    ASSERT_EQ(db.Execute("create table splash(key INTEGER PRIMARY KEY, title TEXT);"
                         "insert into splash(title) values('AIRPLANE_ESC_HV');"
                         "create table dbversion(name TEXT); insert into dbversion values('2.3');"),
              0);
  }
  sqlite::Database holder;
  ASSERT_TRUE(holder.Open(path));
  ASSERT_EQ(holder.Execute("begin exclusive"), SQLITE_OK);
  StartAndQuit("settings.db3 locked");
  holder.Execute("rollback");
}

}  // namespace
}  // namespace vestrel::testing
