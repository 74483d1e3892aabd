// vestrel-cli as scripts run it: a separate process without a display, against vestrel-emulator
// serving the demo catalogue's ESCs, read in its text and JSON forms and by its exit status.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/QtEventClock.h"
#include "hid/AdaptorLock.h"
#include "tests/e2e/Programs.h"
#include "tools/CatalogueWriter.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel::testing {
namespace {

// An upgrade of the demo's 8 KiB images takes some seconds; two of them, more.
constexpr int kCommandPatienceMs = 60000;
const QString kDemo = QStringLiteral(VESTREL_DEMO_DIR);

struct CliRun {
  int status = -1;
  QString out;
  QString err;
  QJsonObject json;  // the last line of standard output, for --json runs
};

QJsonObject LastJson(const QString& out) {
  const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  if (lines.isEmpty()) return {};
  return QJsonDocument::fromJson(lines.back().toUtf8()).object();
}

QStringList Keys(const QJsonArray& settings, const char* field) {
  QStringList values;
  for (const QJsonValue& v : settings)
    values << v.toObject().value(field).toVariant().toString();
  return values;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Valid()); }

  // The emulated ESC behind the adaptor; it reports the label of a release it received.
  void PlugEsc(const QStringList& args = {}) {
    ASSERT_TRUE(emulator.Start(clock, folder.Socket(),
                               QStringList{"--catalogue", kDemo + "/settings.db3"} + args));
  }

  QProcessEnvironment Environment(const QString& dataDir = kDemo) const {
    QProcessEnvironment env = folder.Environment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("VESTREL_DATA_DIR", dataDir);
    return env;
  }

  void Start(QProcess& cli, const QStringList& args, const QProcessEnvironment& env) {
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(VESTREL_CLI_PROGRAM), args);
    ASSERT_TRUE(cli.waitForStarted(kProgramPatienceMs));
    cli.closeWriteChannel();  // no terminal: a question cannot be answered
  }

  CliRun Run(const QStringList& args) { return Run(args, Environment()); }
  CliRun Run(const QStringList& args, const QProcessEnvironment& env) {
    QProcess cli;
    Start(cli, args, env);
    CliRun run;
    if (!cli.waitForFinished(kCommandPatienceMs)) {
      cli.kill();
      cli.waitForFinished();
      return run;
    }
    run.out = QString::fromUtf8(cli.readAllStandardOutput());
    run.err = QString::fromUtf8(cli.readAllStandardError());
    if (cli.exitStatus() == QProcess::NormalExit) run.status = cli.exitCode();
    if (args.contains("--json")) run.json = LastJson(run.out);
    return run;
  }

  ProgramFolder folder;
  QtEventClock clock;
  EmulatorProgram emulator;
};

TEST_F(CliTest, VersionIsTheOneTheProjectDeclares) {
  QFile lists(QStringLiteral(VESTREL_SOURCE_DIR "/CMakeLists.txt"));
  ASSERT_TRUE(lists.open(QIODevice::ReadOnly));
  static const QRegularExpression project(
      QStringLiteral(R"(project\(\s*vestrel\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+))"));
  const QString version = project.match(QString::fromUtf8(lists.readAll())).captured(1);
  ASSERT_FALSE(version.isEmpty());
  const CliRun run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "vestrel-cli " + version + "\n");
}

TEST_F(CliTest, ReadingCommandsShowTheEscInTextAndJson) {
  PlugEsc({"--settings", "1,0,0,2,2,1,0"});

  const CliRun list = Run({"--json", "list"});
  ASSERT_EQ(list.status, 0) << list.err.toStdString();
  const QJsonArray adaptors = list.json["adaptors"].toArray();
  ASSERT_EQ(adaptors.size(), 1);
  EXPECT_EQ(adaptors[0]["path"].toString(), folder.Socket());
  EXPECT_EQ(adaptors[0]["product"].toString(), "Vestrel Adaptor");
  EXPECT_TRUE(adaptors[0]["selected"].toBool());
  EXPECT_TRUE(Run({"list"}).out.contains(folder.Socket() + "  Vestrel Adaptor"));

  const CliRun info = Run({"--json", "info"});
  ASSERT_EQ(info.status, 0) << info.err.toStdString();
  EXPECT_EQ(info.json["driver_version"].toString(), "V2.10");
  EXPECT_EQ(info.json["controller"].toString(), "EMU-40A");
  EXPECT_EQ(info.json["family"].toString(), "AIRPLANE");
  EXPECT_TRUE(info.json["listed"].toBool());
  EXPECT_TRUE(info.json.contains("unfinished_upgrade"));
  EXPECT_TRUE(info.json["unfinished_upgrade"].isNull());
  const CliRun infoText = Run({"info"});
  EXPECT_EQ(infoText.status, 0);
  // The catalogue and the rules in force are named: the rules always those beside the catalogue.
  EXPECT_TRUE(
      infoText.out.startsWith("Driver version: V2.10\nController: EMU-40A\nFamily: AIRPLANE\n"
                              "Listed in the catalogue: yes\nCatalogue: "))
      << infoText.out.toStdString();
  const QString catalogue = info.json["catalogue"].toString();
  EXPECT_TRUE(catalogue.endsWith("/settings.db3")) << catalogue.toStdString();
  EXPECT_TRUE(
      infoText.out.contains("\nUpgrade rules: " + catalogue.chopped(12) + "version_control.ini"))
      << infoText.out.toStdString();

  const CliRun settings = Run({"--json", "settings"});
  ASSERT_EQ(settings.status, 0) << settings.err.toStdString();
  const QJsonArray values = settings.json["settings"].toArray();
  EXPECT_EQ(Keys(values, "key"), QStringList({"brake", "battery", "cutoff_mode", "start_mode",
                                              "voltage_protect", "timing", "governor"}));
  EXPECT_EQ(Keys(values, "position"), QStringList({"1", "0", "0", "2", "2", "1", "0"}));
  EXPECT_EQ(Keys(values, "text"),
            QStringList({"On", "Li-XX", "Slow down", "Very Soft", "High", "Middle", "Off"}));
  EXPECT_EQ(Keys(values, "factory"),
            QStringList({"false", "true", "true", "false", "true", "true", "true"}));
  const CliRun settingsText = Run({"settings"});
  EXPECT_TRUE(settingsText.out.startsWith("brake            1  On\n"))
      << settingsText.out.toStdString();
  EXPECT_TRUE(settingsText.out.contains("timing           1  Middle  (factory)\n"));

  // The demo's rules from V2.10: every kind of answer.
  const CliRun firmware = Run({"--json", "firmware"});
  ASSERT_EQ(firmware.status, 0) << firmware.err.toStdString();
  QStringList rules;
  for (const QJsonValue& r : firmware.json["releases"].toArray())
    rules << r["label"].toString() + " " + r["rule"].toString() + " " + r["via"].toString();
  EXPECT_EQ(rules, QStringList({"V3.10 via V3.00@", "V2.20 direct ", "V2.10 installed ",
                                "V1.00 refused "}));
  const CliRun firmwareText = Run({"firmware"});
  // The text reads the interim without the mark that hides it from the list.
  EXPECT_TRUE(firmwareText.out.contains("V3.10           via V3.00\n"));
  EXPECT_TRUE(firmwareText.out.contains("V1.00           refused\n"));
}

TEST_F(CliTest, TextsFollowTheLanguageTheWindowUses) {
  PlugEsc();
  // The demo folder with lang.ini selecting Chinese.
  for (const char* name : {"settings.db3", "version_control.ini"})
    ASSERT_TRUE(QFile::copy(kDemo + "/" + name, folder.Path("data/") + name));
  QFile demoLang(kDemo + "/lang.ini");
  ASSERT_TRUE(demoLang.open(QIODevice::ReadOnly));
  QByteArray lang = demoLang.readAll();
  lang.replace("lang_select=2", "lang_select=1");
  QFile chinese(folder.Path("data/lang.ini"));
  ASSERT_TRUE(chinese.open(QIODevice::WriteOnly));
  chinese.write(lang);
  chinese.close();

  const CliRun info = Run({"info"}, Environment(folder.Path("data")));
  EXPECT_EQ(info.status, 0);
  EXPECT_TRUE(info.out.contains(QString::fromUtf8("控制器: EMU-40A"))) << info.out.toStdString();
  // JSON keys stay English.
  const CliRun json = Run({"--json", "info"}, Environment(folder.Path("data")));
  EXPECT_EQ(json.json["controller"].toString(), "EMU-40A");
}

TEST_F(CliTest, SettingsChangeAndComeBackThroughFilesAndDefaults) {
  PlugEsc();
  // Every read-back below is a fresh process reading the ESC.
  auto positions = [&] {
    return Keys(Run({"--json", "settings"}).json["settings"].toArray(), "position");
  };

  const CliRun set = Run({"--json", "set", "brake=ON", "timing=2", "start_mode=very soft"});
  ASSERT_EQ(set.status, 0) << set.err.toStdString();
  EXPECT_EQ(set.json["messages"].toArray().first().toString(),
            "The settings were written to the ESC.");
  EXPECT_EQ(positions(), QStringList({"1", "0", "0", "2", "2", "2", "0"}));

  const QString file = folder.Path("esc.ini");
  const CliRun save = Run({"save", file});
  ASSERT_EQ(save.status, 0) << save.err.toStdString();
  EXPECT_EQ(save.out, "The settings were saved to " + file + ".\n");

  const CliRun defaults = Run({"--json", "defaults"});
  ASSERT_EQ(defaults.status, 0) << defaults.err.toStdString();
  EXPECT_EQ(positions(), QStringList({"0", "0", "0", "0", "2", "1", "0"}));

  const CliRun load = Run({"--json", "load", file});
  ASSERT_EQ(load.status, 0) << load.err.toStdString();
  EXPECT_EQ(positions(), QStringList({"1", "0", "0", "2", "2", "2", "0"}));

  // A file of another controller is refused and changes nothing.
  QFile original(file);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  QByteArray other = original.readAll();
  other.replace("controller=EMU-40A", "controller=EMU-60A");
  QFile otherFile(folder.Path("other.ini"));
  ASSERT_TRUE(otherFile.open(QIODevice::WriteOnly));
  otherFile.write(other);
  otherFile.close();
  ASSERT_TRUE(Run({"defaults"}).status == 0);
  const CliRun refused = Run({"--json", "load", folder.Path("other.ini")});
  EXPECT_EQ(refused.status, 4);
  EXPECT_TRUE(refused.json["error"].toString().contains("EMU-60A"));
  // Files that cannot be read or written fail the operation.
  const CliRun missing = Run({"--json", "load", folder.Path("missing.ini")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.json["error"].toString(), "The settings could not be loaded from " +
                                                  folder.Path("missing.ini") +
                                                  ": it is not a file.");
  EXPECT_EQ(Run({"--json", "save", folder.Path("no-folder/esc.ini")}).status, 1);
  EXPECT_EQ(positions(), QStringList({"0", "0", "0", "0", "2", "1", "0"}));

  // Wrong usage never reaches the ESC.
  struct Usage {
    QStringList args;
  };
  for (const Usage& u : std::vector<Usage>{{{"set", "brake=7"}},
                                           {{"set", "colour=1"}},
                                           {{"set", "brake"}},
                                           {{"set"}},
                                           {{"save"}},
                                           {{"frobnicate"}},
                                           {{"--wait", "soon", "info"}},
                                           {{"each"}}}) {
    const CliRun run = Run(QStringList{"--json"} + u.args);
    EXPECT_EQ(run.status, 2) << u.args.join(' ').toStdString();
  }
  EXPECT_EQ(positions(), QStringList({"0", "0", "0", "0", "2", "1", "0"}));
}

// Defaults keeps the settings it replaces; backups lists them and load --backup puts one back.
// A state folder that is not the user's own keeps nothing, and Defaults still runs and says so.
TEST_F(CliTest, BackupsListWhatDefaultsReplacedAndLoadTakesOne) {
  PlugEsc();
  auto positions = [&] {
    return Keys(Run({"--json", "settings"}).json["settings"].toArray(), "position");
  };
  const CliRun none = Run({"backups"});
  ASSERT_EQ(none.status, 0) << none.err.toStdString();
  EXPECT_TRUE(none.out.startsWith("No settings of this ESC are kept yet"))
      << none.out.toStdString();

  ASSERT_EQ(Run({"set", "brake=on", "timing=2"}).status, 0);
  const CliRun defaults = Run({"--json", "defaults"});
  ASSERT_EQ(defaults.status, 0) << defaults.err.toStdString();
  EXPECT_EQ(positions(), QStringList({"0", "0", "0", "0", "2", "1", "0"}));

  const CliRun listed = Run({"--json", "backups"});
  ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
  const QJsonArray backups = listed.json["backups"].toArray();
  ASSERT_EQ(backups.size(), 1);
  const QJsonObject newest = backups[0].toObject();
  EXPECT_EQ(newest["number"].toInt(), 1);
  EXPECT_EQ(newest["reason"].toString(), "defaults");
  EXPECT_EQ(newest["settings"].toObject()["brake"].toInt(), 1);
  EXPECT_EQ(newest["settings"].toObject()["timing"].toInt(), 2);
  EXPECT_TRUE(newest["file"].toString().startsWith(folder.Path("state/vestrel/settings-backups/")));
  const CliRun text = Run({"backups"});
  EXPECT_TRUE(text.out.contains(QRegularExpression(
      "^1  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ  defaults  V2.10  On, Li-XX, Slow "
      "down, Normal, High, High, Off\n$")))
      << text.out.toStdString();

  const CliRun load = Run({"--json", "load", "--backup", "1"});
  ASSERT_EQ(load.status, 0) << load.err.toStdString();
  EXPECT_EQ(positions(), QStringList({"1", "0", "0", "0", "2", "2", "0"}));  // read back
  EXPECT_EQ(Run({"--json", "load", "--backup", "2"}).json["error"].toString(),
            "There is no backup 2 of this ESC (see backups).");
  for (const QStringList& usage :
       {QStringList{"load", "--backup", "0"}, QStringList{"load", "--backup", "x"},
        QStringList{"--backup", "1", "defaults"}, QStringList{"backups", "extra"}})
    EXPECT_EQ(Run(usage).status, 2) << usage.join(' ').toStdString();

  // Others may write to this state folder: nothing is kept there, and Defaults still runs.
  const QString shared = folder.Path("shared-state");
  ASSERT_TRUE(QDir().mkpath(shared + "/vestrel"));
  ASSERT_TRUE(QFile::setPermissions(shared + "/vestrel", QFileDevice::Permissions(0x7777)));
  QProcessEnvironment env = Environment();
  env.insert("XDG_STATE_HOME", shared);
  const CliRun refused = Run({"--json", "defaults"}, env);
  EXPECT_EQ(refused.status, 0) << refused.err.toStdString();
  EXPECT_TRUE(refused.json["messages"].toArray().first().toString().contains(
      "The settings could not be kept first ("))
      << refused.out.toStdString();
  EXPECT_EQ(positions(), QStringList({"0", "0", "0", "0", "2", "1", "0"}));
  EXPECT_FALSE(QFileInfo::exists(shared + "/vestrel/settings-backups"));
}

TEST_F(CliTest, UpgradesFollowTheRulesAndQuestions) {
  PlugEsc();
  const CliRun refused = Run({"--json", "upgrade", "V1.00"});
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.json["messages"].toArray().first().toString(),
            "The current version (V2.10) can not be updated to the version (V1.00)!");

  // The question about the interim version, with no terminal and no --yes.
  const CliRun unanswered = Run({"--json", "upgrade", "V3.10"});
  EXPECT_EQ(unanswered.status, 4);
  EXPECT_TRUE(unanswered.json["error"].toString().contains("--yes"));
  EXPECT_TRUE(unanswered.json["steps"].toArray().isEmpty());

  const CliRun unknown = Run({"--json", "upgrade", "V9.99"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(Run({"--json", "info"}).json["driver_version"].toString(), "V2.10");

  // With --yes the interim version is programmed first, then the chosen one.
  const CliRun upgraded = Run({"--json", "--yes", "upgrade", "V3.10"});
  ASSERT_EQ(upgraded.status, 0) << upgraded.err.toStdString();
  QStringList steps;
  for (const QJsonValue& s : upgraded.json["steps"].toArray())
    steps << s["label"].toString() + ":" + s["result"].toString();
  EXPECT_EQ(steps, QStringList({"V3.00@:", "V3.10:"}));
  EXPECT_EQ(upgraded.json["driver_version"].toString(), "V3.10");
  EXPECT_TRUE(upgraded.err.contains("progress 100%"));
  // The success says what the ESC reported when it identified itself again.
  EXPECT_EQ(upgraded.json["version_now"].toString(), "V3.10");
  EXPECT_TRUE(upgraded.json["messages"].toArray().contains(
      QStringLiteral("The firmware upgrade succeeded.\nThe ESC now reports version V3.10.")))
      << upgraded.out.toStdString();
  EXPECT_EQ(Run({"--json", "info"}).json["driver_version"].toString(), "V3.10");
  emulator.End();
  PlugEsc();  // V2.10 again
  const CliRun text = Run({"--yes", "upgrade", "V2.20"});
  ASSERT_EQ(text.status, 0) << text.err.toStdString();
  EXPECT_TRUE(
      text.out.contains("The firmware upgrade succeeded.\nThe ESC now reports version V2.20.\n"))
      << text.out.toStdString();
}

TEST_F(CliTest, OnATerminalTheUserAnswersAndSeesABar) {
  PlugEsc();
  // script(1) gives the command a terminal and types what the test writes.
  auto onTerminal = [&](const QString& command, const QByteArray& typed) {
    QProcess cli;
    cli.setProcessEnvironment(Environment());
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start("script", {"-qec", QString(VESTREL_CLI_PROGRAM) + " " + command, "/dev/null"});
    EXPECT_TRUE(cli.waitForStarted(kProgramPatienceMs));
    cli.write(typed);
    EXPECT_TRUE(cli.waitForFinished(kCommandPatienceMs));
    return std::make_pair(cli.exitCode(), QString::fromUtf8(cli.readAll()));
  };

  const auto [declined, question] = onTerminal("upgrade V3.10", "n\n");
  EXPECT_EQ(declined, 4);
  // The question carries the plan on its own lines; the answer prompt follows it.
  EXPECT_TRUE(question.contains("directly, do you want to update it to the interim version?"))
      << question.toStdString();
  EXPECT_TRUE(question.contains("1. V3.00 (interim version)")) << question.toStdString();
  EXPECT_TRUE(question.contains(" [y/N]")) << question.toStdString();
  EXPECT_TRUE(question.contains("The question was answered No; nothing was changed."));

  const auto [done, shown] = onTerminal("upgrade V2.20", "");
  EXPECT_EQ(done, 0) << shown.toStdString();
  EXPECT_TRUE(shown.contains("\r[###############...............] 50%")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(" left")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("] 100%"));
  EXPECT_FALSE(shown.contains("progress 10%")) << "no plain lines on a terminal";
}

TEST_F(CliTest, AFailedUpgradeEndsWithItsResultText) {
  PlugEsc({"--nak-every", "1"});
  const CliRun failed = Run({"--json", "upgrade", "V2.20"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.json["result"].toString(), "Communicate Error.");
  EXPECT_EQ(failed.json["error"].toString(), "The firmware upgrade failed(Communicate Error.)");
}

// Another ESC put on the adaptor between the identification and the upgrade (the emulator's
// --other-esc, from the report after the identification read of the first poll: hello, request,
// three full blocks and the closing one): the upgrade reads the identity again after its first
// hello, refuses, and not one firmware block reaches the other ESC.
TEST_F(CliTest, AnotherEscPutOnBeforeTheUpgradeIsRefusedAndNotProgrammed) {
  const QString trace = folder.Path(QStringLiteral("trace.jsonl"));
  PlugEsc({"--other-esc", "7:EMU-OTHER:AIRPLANE:V2.10", "--trace", trace});
  const CliRun run = Run({"--json", "upgrade", "V2.20"});
  EXPECT_EQ(run.status, 4) << run.err.toStdString();
  const QString changed = QStringLiteral(
      "Another ESC is now on the adaptor: nothing was written. It is being identified afresh; "
      "check its settings and try again.");
  EXPECT_EQ(run.json["messages"].toArray().last().toString(), changed) << run.out.toStdString();
  EXPECT_EQ(run.json["error"].toString(), changed);
  const QJsonArray steps = run.json["steps"].toArray();
  ASSERT_EQ(steps.size(), 1);
  EXPECT_EQ(steps[0]["label"].toString(), "V2.20");
  EXPECT_EQ(steps[0]["result"].toString(), changed);

  // What the tool sent: the identity read twice (by the poll and by the upgrade), no section.
  emulator.End();
  QFile file(trace);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  int identityReads = 0;
  int sectionFrames = 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    if (entry["dir"].toString() != "host") continue;
    const QByteArray report = QByteArray::fromHex(entry["report"].toString().toLatin1());
    if (report.size() < 3 || static_cast<uint8_t>(report[1]) != 0xA5) continue;
    const int code = static_cast<uint8_t>(report[2]);
    identityReads += code == 7;
    sectionFrames += code == 12 || code == 4;
  }
  EXPECT_GE(identityReads, 2);
  EXPECT_EQ(sectionFrames, 0);
}

// A failed command saves the log by itself and names it; the emulator, playing that log back as
// the ESC, brings the same command to the same failure.
TEST_F(CliTest, AFailedCommandSavesTheLogWhichReplaysToTheSameFailure) {
  PlugEsc({"--settings", "1,1,1,1,1,1,1", "--defaults-without-reset"});
  const CliRun failed = Run({"--json", "defaults"});
  ASSERT_EQ(failed.status, 1) << failed.err.toStdString();
  const QString log = failed.json["log"].toString();
  const QString logs = folder.Path(QStringLiteral("state/vestrel/logs/"));
  ASSERT_TRUE(log.startsWith(logs + "vestrel-")) << log.toStdString();
  ASSERT_TRUE(log.endsWith("-defaults.log")) << log.toStdString();
  EXPECT_EQ(QFileInfo(logs).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  const QJsonArray messages = failed.json["messages"].toArray();
  ASSERT_FALSE(messages.isEmpty());
  // The result text first and exactly as without the log, the file on its own line.
  EXPECT_EQ(messages.last().toString(),
            failed.json["error"].toString() + "\nThe diagnostic log was saved to " + log);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(text.startsWith("# tool: vestrel ")) << text.left(200).toStdString();
  EXPECT_TRUE(text.contains("\n# ESC: controller EMU-40A, family AIRPLANE, version V2.10\n"))
      << text.left(800).toStdString();
  EXPECT_TRUE(text.contains("\n# adaptor: vendor 10C4, product 82CD")) << text.toStdString();
  EXPECT_TRUE(text.contains("defaults result: Defaults Not Restored.")) << text.toStdString();

  // The same command against the log played back.
  emulator.End();
  ASSERT_TRUE(emulator.Start(clock, folder.Socket(), {"--replay", log}));
  const CliRun replayed = Run({"--json", "defaults"});
  EXPECT_EQ(replayed.status, 1) << replayed.err.toStdString();
  EXPECT_EQ(replayed.json["result"].toString(), failed.json["result"].toString());
  EXPECT_EQ(replayed.json["error"].toString(), failed.json["error"].toString());
  EXPECT_NE(replayed.json["log"].toString(), log);  // a log of its own, beside the first
  EXPECT_TRUE(QFile::exists(log));
}

TEST_F(CliTest, ASecondCtrlCWithinThreeSecondsStopsAnUpgradeBetweenBlocks) {
  PlugEsc({"--interrupted-version", "BOOT-0.0"});
  QProcess cli;
  Start(cli, {"--json", "upgrade", "V2.20"}, Environment());
  QString err;
  auto seen = [&](const QString& text) {
    err += QString::fromUtf8(cli.readAllStandardError());
    return err.contains(text);
  };
  ASSERT_TRUE(WaitFor(
      clock, [&] { return seen("progress 10%"); }, kCommandPatienceMs));
  ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
  ASSERT_TRUE(WaitFor(
      clock, [&] { return seen("Press Ctrl-C again"); }, kProgramPatienceMs));
  EXPECT_EQ(cli.state(), QProcess::Running) << "one Ctrl-C does not stop an upgrade";
  ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
  ASSERT_TRUE(cli.waitForFinished(kCommandPatienceMs));
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 130);
  EXPECT_TRUE(seen("Stopping the upgrade."));
  EXPECT_FALSE(err.contains("progress 100%"));
  // A stop is not a failure of the link: its own text, no advice to upgrade again, no log.
  const QJsonObject json = LastJson(QString::fromUtf8(cli.readAllStandardOutput()));
  EXPECT_EQ(json["status"].toInt(), 130);
  EXPECT_TRUE(json["error"].toString().startsWith("The upgrade was stopped as asked."))
      << json["error"].toString().toStdString();
  EXPECT_TRUE(json["error"].toString().contains("vestrel-cli upgrade --recover"));
  EXPECT_FALSE(json["error"].toString().contains("failed"));
  EXPECT_FALSE(json.contains("log"));
  EXPECT_FALSE(QDir(folder.Path("state/vestrel/logs")).exists());
  // What was left unfinished stays recorded, to be finished.
  const CliRun info = Run({"--json", "info"});
  EXPECT_EQ(info.json["unfinished_upgrade"].toObject()["label"].toString(), "V2.20")
      << info.out.toStdString();
}

// One Ctrl-C while the ESC is being identified (its answers come late here) stops the run before
// anything is sent: no firmware block reaches the ESC.
TEST_F(CliTest, OneCtrlCDuringTheIdentificationStopsBeforeTheUpgrade) {
  const QString trace = folder.Path(QStringLiteral("trace.jsonl"));
  PlugEsc({"--answer-delay", "120", "--trace", trace});
  QProcess cli;
  Start(cli, {"--json", "upgrade", "V2.20"}, Environment());
  // The identity read is under way once the tool asked for it (code 7).
  auto codesSent = [&] {
    QFile file(trace);
    QList<int> codes;
    if (!file.open(QIODevice::ReadOnly)) return codes;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QJsonObject entry = QJsonDocument::fromJson(line).object();
      if (entry["dir"].toString() != "host") continue;
      const QByteArray report = QByteArray::fromHex(entry["report"].toString().toLatin1());
      if (report.size() >= 3 && static_cast<uint8_t>(report[1]) == 0xA5)
        codes << static_cast<uint8_t>(report[2]);
    }
    return codes;
  };
  ASSERT_TRUE(WaitFor(
      clock, [&] { return codesSent().contains(7); }, kCommandPatienceMs));
  ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
  ASSERT_TRUE(cli.waitForFinished(kCommandPatienceMs));
  EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 130) << cli.readAllStandardError().toStdString();
  const QJsonObject json = LastJson(QString::fromUtf8(cli.readAllStandardOutput()));
  EXPECT_EQ(json["error"].toString(),
            "Stopped as asked before the command began; nothing was done.");
  emulator.End();
  const QList<int> codes = codesSent();
  EXPECT_FALSE(codes.contains(12) || codes.contains(4)) << "no firmware section was started";
}

// A closed terminal (SIGHUP) in the middle of image 1 does not end the program there: the upgrade
// is finished, the adaptor's lock is let go, and the stop holds afterwards.
TEST_F(CliTest, AClosedTerminalMidImageLetsTheUpgradeFinish) {
  PlugEsc();
  QProcess cli;
  Start(cli, {"--json", "upgrade", "V2.20"}, Environment());
  QString err;
  ASSERT_TRUE(WaitFor(
      clock,
      [&] {
        err += QString::fromUtf8(cli.readAllStandardError());
        return err.contains("progress 10%");
      },
      kCommandPatienceMs));
  ::kill(static_cast<pid_t>(cli.processId()), SIGHUP);
  ASSERT_TRUE(cli.waitForFinished(kCommandPatienceMs));
  ASSERT_EQ(cli.exitStatus(), QProcess::NormalExit) << "not ended by the signal";
  EXPECT_EQ(cli.exitCode(), 0);
  const QJsonObject json = LastJson(QString::fromUtf8(cli.readAllStandardOutput()));
  EXPECT_EQ(json["driver_version"].toString(), "V2.20");
  // The next run takes the adaptor: no lock was left behind.
  const CliRun info = Run({"--json", "info"});
  EXPECT_EQ(info.status, 0) << info.err.toStdString();
  EXPECT_EQ(info.json["driver_version"].toString(), "V2.20");
}

// `vestrel-cli ... 2>&1 | head -c 70`: the reader goes away early in image 1. The program is not
// killed by SIGPIPE; nobody listening, it finishes the upgrade (a safe point) and ends.
TEST_F(CliTest, AClosedOutputPipeMidImageLetsTheUpgradeFinish) {
  PlugEsc();
  QProcess shell;
  shell.setProcessEnvironment(Environment());
  shell.start("bash", {"-c", QString("'%1' upgrade V2.20 2>&1 | head -c 70 >/dev/null; "
                                     "echo \"status ${PIPESTATUS[0]}\"")
                                 .arg(VESTREL_CLI_PROGRAM)});
  ASSERT_TRUE(shell.waitForStarted(kProgramPatienceMs));
  ASSERT_TRUE(shell.waitForFinished(kCommandPatienceMs));
  EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), "status 0\n");
  const CliRun info = Run({"--json", "info"});
  EXPECT_EQ(info.status, 0) << info.err.toStdString();
  EXPECT_EQ(info.json["driver_version"].toString(), "V2.20");
}

TEST_F(CliTest, NoAdaptorNoEscAndAnUnlistedEsc) {
  // Nothing serves the socket: no adaptor.
  const CliRun noAdaptor = Run({"--json", "--wait", "1", "info"});
  EXPECT_EQ(noAdaptor.status, 3);
  EXPECT_EQ(noAdaptor.json["error"].toString(), "No adaptor was found.");
  EXPECT_EQ(Run({"--json", "--wait", "0", "list"}).status, 3);
  const CliRun noneCame = Run({"--json", "--wait", "1", "each", "info"});
  EXPECT_EQ(noneCame.status, 3);
  EXPECT_EQ(noneCame.json["runs"].toInt(-1), 0);

  PlugEsc({"--no-esc"});
  const CliRun noEsc = Run({"--json", "--wait", "1", "settings"});
  EXPECT_EQ(noEsc.status, 3);
  EXPECT_EQ(noEsc.json["error"].toString(), "No ESC answered.");
  EXPECT_EQ(Run({"--wait", "1", "info"}).err, "No ESC answered.\n");
  emulator.End();

  PlugEsc({"--controller", "EMU-99X"});
  const CliRun unlisted = Run({"--json", "info"});
  EXPECT_EQ(unlisted.status, 5);
  EXPECT_EQ(unlisted.json["controller"].toString(), "EMU-99X");
  EXPECT_FALSE(unlisted.json["listed"].toBool());
  EXPECT_EQ(unlisted.json["error"].toString(), "The catalogue does not list this ESC.");
  EXPECT_EQ(Run({"--json", "settings"}).status, 5);

  // No catalogue anywhere is said as such, with where one goes.
  QProcessEnvironment bare = Environment(folder.Path("data"));
  bare.insert("XDG_DATA_HOME", folder.Path("share"));
  const CliRun noCatalogue = Run({"--json", "info"}, bare);
  EXPECT_EQ(noCatalogue.status, 5);
  EXPECT_EQ(noCatalogue.json["error"].toString(),
            "No catalogue (settings.db3) was found: give --data-dir DIR, or put one in " +
                folder.Path("share") + "/vestrel/.")
      << noCatalogue.out.toStdString();
  // Without a catalogue nobody knows whether one lists the ESC: not "no".
  EXPECT_TRUE(noCatalogue.json["listed"].isNull());
  EXPECT_TRUE(Run({"info"}, bare).out.contains("Listed in the catalogue: unknown\n"));
}

// An ESC that answers but cannot be worked on says why, with a status of its own: a settings
// reply too short for its family (8), a catalogue that cannot be used, named with why (5).
TEST_F(CliTest, AnEscThatCannotBeWorkedOnSaysWhyNotThatNoneAnswered) {
  PlugEsc({"--settings-reply-length", "10"});  // AIRPLANE: the settings need 16 bytes
  const CliRun shortReply = Run({"--json", "--wait", "3", "settings"});
  EXPECT_EQ(shortReply.status, 8);
  const QString tooShort =
      "ESC EMU-40A (family AIRPLANE) answers, but its settings reply is too short: 10 bytes, "
      "where its settings need 16. Its settings cannot be read, so settings and upgrades are not "
      "offered for it.";
  EXPECT_EQ(shortReply.json["error"].toString(), tooShort);
  EXPECT_EQ(shortReply.json["controller"].toString(), "EMU-40A");
  const CliRun shortText = Run({"--wait", "3", "info"});
  EXPECT_EQ(shortText.status, 8);
  EXPECT_EQ(shortText.err, tooShort + "\n");
  emulator.End();

  PlugEsc();
  struct Case {
    const char* name;
    std::function<void(const QString& path)> make;
    QString why;
  };
  const std::vector<Case> cases = {
      {"a text file",
       [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("[english]\ntitle=not a catalogue\n");
       },
       "it is not a catalogue (file is not a database)"},
      {"an empty database",
       [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       "it is not a catalogue (no such table: splash)"},
  };
  for (const Case& c : cases) {
    QDir(folder.Path("bad")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder.Path("bad")));
    const QString path = folder.Path("bad/settings.db3");
    c.make(path);
    const CliRun refused = Run({"--json", "info"}, Environment(folder.Path("bad")));
    EXPECT_EQ(refused.status, 5) << c.name;
    EXPECT_EQ(refused.json["error"].toString(),
              "The catalogue " + path + " cannot be used: " + c.why + ".")
        << c.name;
    EXPECT_EQ(refused.json["controller"].toString(), "EMU-40A") << c.name;
    EXPECT_TRUE(refused.json["listed"].isNull()) << c.name;
  }
}

// Labels that differ only in a control character print differently; JSON keeps them exact.
TEST_F(CliTest, LabelsThatDifferInAControlCharacterNeverPrintAlike) {
  PlugEsc();
  authoring::CatalogueWriter writer;
  ASSERT_TRUE(QDir().mkpath(folder.Path("labels")));
  ASSERT_EQ(writer.Create(folder.Path("labels/settings.db3").toStdString(), "1"), "");
  ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
  ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-40A"), "");
  for (const std::string& label : {std::string("V2.10"), std::string("V2.20\0X", 7),
                                   std::string("V2.20X"), std::string("V2.20\tX")})
    ASSERT_EQ(writer.AddRelease("AIRPLANE", "EMU-40A", label, "2", std::vector<uint8_t>(64, 1),
                                std::vector<uint8_t>(32, 2), std::nullopt),
              "");
  const QProcessEnvironment env = Environment(folder.Path("labels"));

  const CliRun text = Run({"firmware"}, env);
  ASSERT_EQ(text.status, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("  V2.20\\x00X ")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("  V2.20\\x09X ")) << text.out.toStdString();
  EXPECT_TRUE(text.out.contains("  V2.20X ")) << text.out.toStdString();
  EXPECT_FALSE(text.out.contains(QChar(0)));

  const CliRun json = Run({"--json", "firmware"}, env);
  QStringList labels;
  for (const QJsonValue& r : json.json["releases"].toArray())
    labels << r["label"].toString();
  EXPECT_TRUE(labels.contains(QStringLiteral("V2.20") + QChar(0) + QStringLiteral("X")))
      << labels.join(' ').toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("V2.20\tX")));
  EXPECT_TRUE(labels.contains(QStringLiteral("V2.20X")));
}

TEST_F(CliTest, EachRunsTheCommandOnEveryEscPluggedInAfterAnother) {
  QProcess each;
  Start(each, {"--json", "each", "info"}, Environment());
  QString out;
  QString err;
  auto lines = [&] {
    out += QString::fromUtf8(each.readAllStandardOutput());
    return out.split('\n', Qt::SkipEmptyParts);
  };
  auto waits = [&] {
    err += QString::fromUtf8(each.readAllStandardError());
    return err.count("Waiting for an ESC");
  };

  const std::vector<QStringList> escs = {
      {},
      {"--family", "AIRPLANE_ESC_HV", "--controller", "EMU-60A", "--version", "V1.00"},
      {"--controller", "EMU-99X"}};
  for (size_t i = 0; i < escs.size(); ++i) {
    ASSERT_TRUE(WaitFor(
        clock, [&] { return waits() == static_cast<int>(i) + 1; }, kCommandPatienceMs));
    PlugEsc(escs[i]);
    ASSERT_TRUE(WaitFor(
        clock, [&] { return lines().size() == static_cast<int>(i) + 1; }, kCommandPatienceMs))
        << err.toStdString();
    emulator.End();
  }
  ASSERT_TRUE(WaitFor(
      clock, [&] { return waits() == 4; }, kCommandPatienceMs));
  ::kill(static_cast<pid_t>(each.processId()), SIGINT);
  ASSERT_TRUE(each.waitForFinished(kCommandPatienceMs));
  EXPECT_EQ(each.exitCode(), 5);

  const QStringList results = lines();
  ASSERT_EQ(results.size(), 4);
  QStringList seen;
  for (int i = 0; i < 3; ++i) {
    const QJsonObject r = QJsonDocument::fromJson(results[i].toUtf8()).object();
    seen << r["controller"].toString() + " " + r["driver_version"].toString() + " " +
                QString::number(r["status"].toInt());
  }
  EXPECT_EQ(seen, QStringList({"EMU-40A V2.10 0", "EMU-60A V1.00 0", "EMU-99X V2.10 5"}));
  const QJsonObject summary = QJsonDocument::fromJson(results[3].toUtf8()).object();
  EXPECT_EQ(summary["command"].toString(), "each");
  EXPECT_EQ(summary["runs"].toInt(), 3);
  EXPECT_EQ(summary["failed"].toInt(), 1);
  EXPECT_EQ(summary["status"].toInt(), 5);
}

TEST_F(CliTest, AnAdaptorAnotherProgramHoldsIsRefusedNamingIt) {
  PlugEsc();
  // This test program holds the adaptor's lock, as the window does while it drives it.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", folder.Path("run").toLocal8Bit());
  std::string holder;
  auto lock = AdaptorLock::Acquire(folder.Socket().toStdString(), &holder);
  if (runtime.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", runtime);
  ASSERT_NE(lock, nullptr);

  const CliRun refused = Run({"--json", "info"});
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.json["error"].toString(), QString("The adaptor is in use by %1 (process %2).")
                                                  .arg(QCoreApplication::applicationName())
                                                  .arg(QCoreApplication::applicationPid()));

  lock.reset();
  EXPECT_EQ(Run({"--json", "info"}).status, 0);
}

constexpr uid_t kOtherUser = 65534;  // nobody

// Without XDG_RUNTIME_DIR another user of the machine gets at the shared temporary folder first:
// they plant the adaptor's lock under the name it used to have there, and take the name of the
// user's private folder. Neither keeps the user from the adaptor.
TEST_F(CliTest, ALockPlantedInTheSharedTemporaryFolderDoesNotHoldTheAdaptor) {
  PlugEsc();
  const QString tmp = folder.Path("tmp");
  ASSERT_TRUE(QDir().mkpath(tmp));
  ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);
  const QByteArray hash =
      QCryptographicHash::hash(folder.Socket().toLocal8Bit(), QCryptographicHash::Sha1)
          .toHex()
          .left(16);
  QLockFile planted(
      QString("%1/vestrel-adaptor-%2-%3.lock").arg(tmp, QString::fromLatin1(hash)).arg(::getuid()));
  planted.setStaleLockTime(0);
  ASSERT_TRUE(planted.tryLock(0));
  const QString taken = QString("%1/vestrel-%2").arg(tmp).arg(::geteuid());
  ASSERT_TRUE(QDir().mkpath(taken));
  const bool otherUser = ::chown(QFile::encodeName(taken).constData(), kOtherUser, kOtherUser) == 0;
  if (!otherUser) {
    // Not root: the name is the user's own, but open to others (a folder the runs close first).
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
  }

  QProcessEnvironment env = Environment();
  env.remove("XDG_RUNTIME_DIR");
  env.insert("TMPDIR", tmp);
  const CliRun info = Run({"--json", "info"}, env);
  EXPECT_EQ(info.status, 0) << info.err.toStdString();
  EXPECT_EQ(info.json["driver_version"].toString(), "V2.10");
  // The user's programs still exclude each other: they agree on the private folder.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", tmp.toLocal8Bit());
  std::string holder;
  auto lock = AdaptorLock::Acquire(folder.Socket().toStdString(), &holder);
  for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", tmpdir}}) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ASSERT_NE(lock, nullptr);
  const CliRun held = Run({"--json", "info"}, env);
  EXPECT_EQ(held.status, 4) << held.out.toStdString();
  EXPECT_EQ(held.json["error"].toString(), QString("The adaptor is in use by %1 (process %2).")
                                               .arg(QCoreApplication::applicationName())
                                               .arg(QCoreApplication::applicationPid()));
}

// A state folder another user made, or one others can write to, is not used: a failure saves no
// log there, and the run says why.
TEST_F(CliTest, AStateFolderThatIsNotTheUsersOwnIsNotUsed) {
  const QString state = folder.Path("state/vestrel");
  ASSERT_TRUE(QDir().mkpath(state));
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* reason;
  } cases[] = {{"open to others", ::geteuid(), 0777, "chmod 700"},
               {"another user's", kOtherUser, 0777, "belongs to another user"}};
  for (const Case& c : cases) {
    if (::chown(QFile::encodeName(state).constData(), c.owner, c.owner) != 0) {
      ADD_FAILURE() << c.name << ": needs root to give the folder away";
      continue;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), c.mode), 0);
    PlugEsc({"--settings", "1,1,1,1,1,1,1", "--defaults-without-reset"});
    const CliRun failed = Run({"--json", "defaults"});
    emulator.End();
    EXPECT_EQ(failed.status, 1) << c.name;
    EXPECT_FALSE(failed.json.contains("log")) << c.name;
    EXPECT_TRUE(failed.err.contains(state)) << c.name << ": " << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(c.reason)) << c.name << ": " << failed.err.toStdString();
    EXPECT_TRUE(QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.name;
  }
}

// Links planted at the names the tool writes: the record of an upgrade and the logs folder. The
// files they point at stay as they were, and pruning old logs deletes nothing through them.
TEST_F(CliTest, NothingIsWrittenOrDeletedThroughALinkInTheStateFolder) {
  const QString state = folder.Path("state/vestrel");
  ASSERT_TRUE(QDir().mkpath(state));
  ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0700), 0);
  const QString victims = folder.Path("victims");
  ASSERT_TRUE(QDir().mkpath(victims));
  for (int i = 0; i < 12; ++i) {
    QFile log(QString("%1/vestrel-20200101T0000%2.000Z-00-apply.log")
                  .arg(victims)
                  .arg(i, 2, 10, QChar('0')));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("the user's");
  }
  ASSERT_TRUE(QFile::link(victims, state + "/logs"));
  const QString precious = victims + "/precious.txt";
  {
    QFile file(precious);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the user's");
  }
  // A link in the place of a record (the name a record of this kind had before each upgrade got
  // a file of its own): never written through, never read as a record.
  const QString record = state + "/upgrade-" + QByteArray("EMU-40A").toHex() + "-" +
                         QByteArray("AIRPLANE").toHex() + ".ini";
  ASSERT_TRUE(QFile::link(precious, record));

  // An upgrade cut short in image 2 (its record is written twice before that) and a failed
  // command that saves its log.
  QStringList refusals;
  for (int block = 401; block <= 410; ++block)
    refusals << "--nak-block" << QString::number(block);
  PlugEsc(QStringList{"--settings", "1,1,1,1,1,1,1", "--defaults-without-reset"} + refusals);
  const CliRun cut = Run({"--json", "--yes", "upgrade", "V2.20"});
  EXPECT_EQ(cut.status, 1) << cut.err.toStdString();
  const CliRun failed = Run({"--json", "defaults"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(failed.json.contains("log"));
  EXPECT_TRUE(failed.json["messages"].toArray().last().toString().contains("symbolic link"))
      << failed.out.toStdString();

  QFile file(precious);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "the user's");
  EXPECT_TRUE(QFileInfo(record).isSymLink());
  EXPECT_EQ(QDir(victims).entryList(QDir::Files).size(), 13);
}

// A shop's pass: every ESC gets an upgrade, the shop's settings and a read-back, each ESC has its
// line, and the production record holds one JSON line per ESC that a script can read back.
TEST_F(CliTest, EachRunsSeveralCommandsPerEscAndKeepsAProductionRecord) {
  const QString shop = folder.Path("shop.ini");
  {
    PlugEsc({"--settings", "1,0,0,2,2,2,0"});
    ASSERT_EQ(Run({"save", shop}).status, 0);
    emulator.End();
  }
  const QString record = folder.Path("record.jsonl");
  QProcess each;
  Start(each,
        {"--record=" + record, "each", "upgrade", "V2.20", "+", "load", shop, "+", "settings"},
        Environment());
  QString out;
  QString err;
  auto waits = [&] {
    out += QString::fromUtf8(each.readAllStandardOutput());
    err += QString::fromUtf8(each.readAllStandardError());
    return err.count("Waiting for an ESC");
  };
  const std::vector<QStringList> escs = {{}, {"--controller", "EMU-99X"}};
  for (size_t i = 0; i < escs.size(); ++i) {
    ASSERT_TRUE(WaitFor(
        clock, [&] { return waits() == static_cast<int>(i) + 1; }, kCommandPatienceMs))
        << err.toStdString();
    PlugEsc(escs[i]);
    ASSERT_TRUE(WaitFor(
        clock,
        [&] {
          waits();
          return out.count("\n[") + out.startsWith('[') == int(i) + 1;
        },
        kCommandPatienceMs))
        << out.toStdString() << err.toStdString();
    emulator.End();
  }
  ASSERT_TRUE(WaitFor(
      clock, [&] { return waits() == 3; }, kCommandPatienceMs));
  ::kill(static_cast<pid_t>(each.processId()), SIGINT);
  ASSERT_TRUE(each.waitForFinished(kCommandPatienceMs));
  out += QString::fromUtf8(each.readAllStandardOutput());
  EXPECT_EQ(each.exitCode(), 5);
  EXPECT_TRUE(out.startsWith("[1] EMU-40A AIRPLANE V2.10 -> V2.20: OK\n")) << out.toStdString();
  EXPECT_TRUE(out.contains("\n[2] EMU-99X AIRPLANE V2.10: FAILED\n")) << out.toStdString();
  EXPECT_TRUE(out.contains("timing           2  High\n")) << out.toStdString();
  EXPECT_TRUE(out.endsWith("2 ESCs: 1 OK, 1 failed, 0 skipped.\n")) << out.toStdString();

  QFile file(record);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  ASSERT_EQ(lines.size(), 3);  // two lines, each ended
  EXPECT_TRUE(lines[2].isEmpty());
  const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(first["esc"].toInt(), 1);
  EXPECT_TRUE(QDateTime::fromString(first["time"].toString(), Qt::ISODateWithMs).isValid());
  EXPECT_EQ(first["controller"].toString(), "EMU-40A");
  EXPECT_EQ(first["family"].toString(), "AIRPLANE");
  EXPECT_EQ(first["version_before"].toString(), "V2.10");
  EXPECT_EQ(first["version_after"].toString(), "V2.20");
  const QJsonObject settings = first["settings_after"].toObject();
  EXPECT_EQ(settings["brake"].toInt(-1), 1);
  EXPECT_EQ(settings["timing"].toInt(-1), 2);
  QStringList steps;
  for (const QJsonValue& s : first["steps"].toArray())
    steps << s["command"].toString() + "=" + QString::number(s["status"].toInt());
  EXPECT_EQ(steps, QStringList({"upgrade V2.20=0", "load " + shop + "=0", "settings=0"}));
  EXPECT_EQ(first["result"].toString(), "ok");
  EXPECT_EQ(first["status"].toInt(-1), 0);
  EXPECT_TRUE(first["log"].isNull());
  const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
  EXPECT_EQ(second["controller"].toString(), "EMU-99X");
  EXPECT_EQ(second["result"].toString(), "failed");
  EXPECT_EQ(second["status"].toInt(), 5);
  EXPECT_TRUE(second["version_after"].isNull());
  EXPECT_TRUE(second["steps"].toArray().isEmpty());
}

// An ESC that already runs the release asked for is not programmed again: each counts it as
// skipped, and a row of such ESCs ends well.
TEST_F(CliTest, EachSkipsAnEscThatAlreadyRunsTheRelease) {
  PlugEsc();
  QProcess each;
  Start(each, {"--json", "each", "upgrade", "V2.10"}, Environment());
  QString out;
  ASSERT_TRUE(WaitFor(
      clock,
      [&] {
        out += QString::fromUtf8(each.readAllStandardOutput());
        return out.contains('\n');
      },
      kCommandPatienceMs));
  ::kill(static_cast<pid_t>(each.processId()), SIGINT);
  ASSERT_TRUE(each.waitForFinished(kCommandPatienceMs));
  out += QString::fromUtf8(each.readAllStandardOutput());
  EXPECT_EQ(each.exitCode(), 0);
  const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << out.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(lines[0].toUtf8()).object()["status"].toInt(), 6);
  const QJsonObject summary = QJsonDocument::fromJson(lines[1].toUtf8()).object();
  EXPECT_EQ(summary["runs"].toInt(), 1);
  EXPECT_EQ(summary["skipped"].toInt(), 1);
  EXPECT_EQ(summary["ok"].toInt(), 0);
  EXPECT_EQ(summary["failed"].toInt(), 0);
  emulator.End();
}

// The conventions scripts expect: --opt=value, help for one command, usage errors that list what
// would have been valid, a folder given that does not exist, --quiet.
TEST_F(CliTest, OptionsTakeTheirValueEitherWayAndUsageErrorsListTheChoices) {
  const CliRun noAdaptor = Run({"--json", "--wait=0", "info"});
  EXPECT_EQ(noAdaptor.status, 3) << noAdaptor.err.toStdString();
  EXPECT_EQ(noAdaptor.json["error"].toString(), "No adaptor was found.");

  struct Usage {
    QStringList args;
    QString error;
  } usages[] = {
      {{"--json=yes", "info"}, "--json takes no value."},
      {{"--wait=", "info"}, "--wait needs a whole number of seconds from 0 to 86400."},
      {{"--colour=red", "info"}, "Unknown option: --colour"},
      {{"--data-dir=/nonexistent", "info"},
       "--data-dir: there is no folder /nonexistent (it would hold settings.db3, "
       "version_control.ini and lang.ini)."},
      {{"--record", "r.jsonl", "info"}, "--record goes with the each command only."},
      {{"frobnicate"},
       "Unknown command: frobnicate Valid choices: list, info, settings, set, save, load, backups, "
       "defaults, firmware, upgrade, each, help."},
      {{"help", "frobnicate"},
       "Unknown command: frobnicate Valid choices: list, info, settings, set, save, load, backups, "
       "defaults, firmware, upgrade, each, help."},
  };
  for (const Usage& u : usages) {
    const CliRun run = Run(QStringList{"--json"} + u.args);
    EXPECT_EQ(run.status, 2) << u.args.join(' ').toStdString();
    EXPECT_EQ(run.json["error"].toString(), u.error) << u.args.join(' ').toStdString();
  }

  for (const QStringList& args :
       {QStringList{"help", "upgrade"}, QStringList{"upgrade", "--help"}}) {
    const CliRun help = Run(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: vestrel-cli [OPTIONS] upgrade LABEL\n"))
        << help.out.toStdString();
  }
  const CliRun all = Run({"help"});
  EXPECT_TRUE(all.out.contains("  130  stopped as asked")) << all.out.toStdString();

  PlugEsc();
  struct Choice {
    QStringList args;
    QString error;
  } choices[] = {
      {{"set", "brake=7"}, "No such choice: brake=7 Valid choices: 0 (Off), 1 (On)."},
      {{"set", "colour=1"},
       "Unknown setting: colour=1 Valid keys: brake, battery, cutoff_mode, start_mode, "
       "voltage_protect, timing, governor."},
  };
  for (const Choice& c : choices) {
    const CliRun run = Run(QStringList{"--json"} + c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.json["error"].toString(), c.error);
  }
  const CliRun quiet = Run({"--quiet", "--adaptor=" + folder.Socket(), "upgrade", "V2.20"});
  EXPECT_EQ(quiet.status, 0) << quiet.err.toStdString();
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(quiet.out.endsWith("Driver version: V2.20\n")) << quiet.out.toStdString();
}

TEST(CliProgram, LinksNoGuiOrWidgetsLibrary) {
  QProcess ldd;
  ldd.start("ldd", {VESTREL_CLI_PROGRAM});
  ASSERT_TRUE(ldd.waitForFinished(kProgramPatienceMs));
  const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
  EXPECT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
  EXPECT_FALSE(libraries.contains("libQt6Gui")) << libraries.toStdString();
  EXPECT_FALSE(libraries.contains("libQt6Widgets")) << libraries.toStdString();
}

// An upgrade from the command line that breaks off during image 2: the ESC then reports a version
// no rule lists. info shows what did not finish (text and JSON), upgrade --recover programs the
// recorded release again and confirms it, and the record is gone. (Over the socket a pulled plug
// is plugged back at once and the transfer goes on, so here the ESC refuses one block of image 2
// ten times: image 1 of the demo's releases is 6 KiB, 385 blocks.)
TEST_F(CliTest, AnUpgradeCutShortIsShownByInfoAndFinishedByRecover) {
  QStringList refusals;
  for (int block = 401; block <= 410; ++block)
    refusals << QStringLiteral("--nak-block") << QString::number(block);
  PlugEsc(QStringList{"--interrupted-version", "BOOT-0.0"} + refusals);
  const QString records = folder.Path(QStringLiteral("state")) + QStringLiteral("/vestrel");

  // Without a record there is nothing to finish.
  const CliRun nothing = Run({"--json", "upgrade", "--recover"});
  EXPECT_EQ(nothing.status, 4);
  EXPECT_EQ(nothing.json["error"].toString(), "No unfinished upgrade is recorded for this ESC.");
  EXPECT_EQ(Run({"info", "--recover"}).status, 2);
  EXPECT_EQ(Run({"upgrade", "--recover", "V2.20"}).status, 4);

  const CliRun cut = Run({"--json", "upgrade", "V2.20"});
  EXPECT_EQ(cut.status, 1) << cut.err.toStdString();
  EXPECT_EQ(QDir(records).entryList(QDir::Files).size(), 1);

  const CliRun info = Run({"--json", "info"});
  ASSERT_EQ(info.status, 0) << info.err.toStdString();
  EXPECT_EQ(info.json["driver_version"].toString(), "BOOT-0.0");
  const QJsonObject unfinished = info.json["unfinished_upgrade"].toObject();
  EXPECT_EQ(unfinished["label"].toString(), "V2.20");
  EXPECT_EQ(unfinished["version_before"].toString(), "V2.10");
  EXPECT_EQ(unfinished["phase"].toString(), "image2");
  const QDateTime started = QDateTime::fromString(unfinished["started"].toString(), Qt::ISODate);
  ASSERT_TRUE(started.isValid()) << unfinished["started"].toString().toStdString();
  EXPECT_LE(std::abs(started.secsTo(QDateTime::currentDateTimeUtc())), 600);
  EXPECT_TRUE(unfinished["text"].toString().startsWith(
      "An upgrade of an ESC of this kind to version V2.20 did not finish"));
  const CliRun infoText = Run({"info"});
  EXPECT_TRUE(infoText.out.contains(
      "\nUnfinished upgrade: An upgrade of an ESC of this kind to version V2.20 did not finish "
      "(started "))
      << infoText.out.toStdString();
  EXPECT_TRUE(infoText.out.contains(
      "on version V2.10; it stopped while image 2 was being written). Finish it with: "
      "vestrel-cli upgrade --recover\n"));

  const CliRun recovered = Run({"--json", "upgrade", "--recover"});
  ASSERT_EQ(recovered.status, 0) << recovered.err.toStdString();
  EXPECT_EQ(recovered.json["label"].toString(), "V2.20");
  const QJsonArray steps = recovered.json["steps"].toArray();
  ASSERT_EQ(steps.size(), 1);
  EXPECT_EQ(steps[0]["label"].toString(), "V2.20");
  EXPECT_EQ(steps[0]["result"].toString(), "");
  EXPECT_EQ(recovered.json["driver_version"].toString(), "V2.20");
  EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
  const CliRun after = Run({"--json", "info"});
  EXPECT_EQ(after.json["driver_version"].toString(), "V2.20");
  EXPECT_TRUE(after.json["unfinished_upgrade"].isNull());
}

}  // namespace
}  // namespace vestrel::testing
