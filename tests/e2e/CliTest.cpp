// vestrel-cli as scripts run it: a separate process without a display, against vestrel-emulator
// serving the demo catalogue's ESCs, read in its text and JSON forms and by its exit status.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/QtEventClock.h"
#include "hid/AdaptorLock.h"
#include "tests/e2e/Programs.h"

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
  EXPECT_EQ(Run({"--json", "info"}).json["driver_version"].toString(), "V3.10");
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
  PlugEsc();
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
  EXPECT_EQ(cli.exitCode(), 1);
  EXPECT_TRUE(seen("Stopping the upgrade."));
  EXPECT_FALSE(err.contains("progress 100%"));
  const QJsonObject json = LastJson(QString::fromUtf8(cli.readAllStandardOutput()));
  EXPECT_EQ(json["result"].toString(), "Communicate Error.");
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
  EXPECT_EQ(Run({"--json", "settings"}).status, 5);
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
