// vestrel-emulator's command line: the ESC it plays, the fault knobs, what it refuses, the
// catalogue lookup that names the release an upgrade left in the ESC, and the program serving
// the ESC of its command line over the socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/QtEventClock.h"
#include "emulator/CatalogueLookup.h"
#include "emulator/CommandLine.h"
#include "emulator/Emulator.h"
#include "hid/AdaptorManager.h"
#include "hid/SocketHidController.h"
#include "link/CommandLink.h"
#include "tests/e2e/WindowRig.h"
#include "tests/support/FakeScreen.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {
namespace {

using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// The outcome of one parse: whether the command line was accepted, the refusal message, and the
// program-level settings such as the socket and catalogue paths.
struct Parsed {
  bool ok;
  std::string error;
  emu::ProgramSettings program;
};

// ParseCommandLine changes the given emulator in place and returns the program settings and error
// through the other arguments, so each test passes a fresh emulator.
Parsed Parse(emu::Emulator& emulator, const Args& args) {
  Parsed p;
  p.ok = emu::ParseCommandLine(args, emulator, p.program, &p.error);
  return p;
}

// With only --socket given, the emulator keeps its built-in ESC: present, the AIRPLANE family, a
// 16-byte settings reply, factory settings and no faults.
TEST(EmulatorCommandLine, WithoutEscOptionsTheEscIsTheOneTheDemoExpects) {
  emu::Emulator emulator;
  const Parsed p = Parse(emulator, {"--socket", "/tmp/a.sock"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.program.socketPath, "/tmp/a.sock");
  // No --catalogue given leaves the path empty.
  EXPECT_EQ(p.program.cataloguePath, "");
  EXPECT_TRUE(emulator.escPresent);
  EXPECT_EQ(emulator.esc.familyTitle, "AIRPLANE");
  EXPECT_EQ(emulator.esc.controllerName, "EMU-40A");
  EXPECT_EQ(emulator.esc.driverVersion, "V2.10");
  EXPECT_EQ(emulator.esc.settingsReply.size(), 16u);
  EXPECT_EQ(emulator.esc.CurrentSettings(), emu::kFactorySettings);
  EXPECT_FALSE(emulator.faults.noAnswer);
  EXPECT_FALSE(emulator.faults.random.has_value());
}

// --settings comes before --family here, yet the settings land in the 240-byte reply of the family
// named later. So the reply is laid out only once the whole command line is read.
TEST(EmulatorCommandLine, TheSettingsFollowTheFamilyWhateverTheOrder) {
  emu::Emulator emulator;
  const Parsed p = Parse(emulator, {"--settings", "1,1,0,2,0,2,1", "--family=AIRPLANE_ESC_HV",
                                    "--controller", "EMU-60A", "--version", "V1.00"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(emulator.esc.familyTitle, "AIRPLANE_ESC_HV");
  EXPECT_EQ(emulator.esc.controllerName, "EMU-60A");
  EXPECT_EQ(emulator.esc.driverVersion, "V1.00");
  // The AIRPLANE_ESC_HV reply is 240 bytes long, and its seven settings sit at offsets 192 to 198.
  ASSERT_EQ(emulator.esc.settingsReply.size(), 240u);
  EXPECT_EQ(
      Bytes(emulator.esc.settingsReply.begin() + 192, emulator.esc.settingsReply.begin() + 199),
      (Bytes{1, 1, 0, 2, 0, 2, 1}));
}

// Hex digits are read two per byte, and spaces between groups are allowed.
TEST(EmulatorCommandLine, AGivenReplyIsSentAsItIsWithTheSettingsWrittenIntoIt) {
  emu::Emulator emulator;
  ASSERT_TRUE(Parse(emulator, {"--settings-reply", "00112233 44556677 8899aabb ccddeeff"}).ok);
  EXPECT_EQ(emulator.esc.settingsReply, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));

  // When both options are given, the reply keeps its own bytes except where the settings are
  // written.
  emu::Emulator both;
  ASSERT_TRUE(Parse(both, {"--settings", "1,2,3,4,5,6,7", "--settings-reply",
                           "000102030405060708090A0B0C0D0E0F"})
                  .ok);
  // Worked example: the reply 00..0F with settings 1..7 has bytes 7 to 13 replaced. Bytes 0 to 6
  // and 14 to 15 keep the reply's values, so in a 16-byte reply the settings start at offset 7.
  EXPECT_EQ(both.esc.settingsReply, (Bytes{0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 7, 14, 15}));

  // A reply too short for the settings grows to hold them.
  emu::Emulator shortReply;
  // Here the reply comes first and the settings second, the opposite order to the case above. The
  // two-byte reply AABB is padded with zeros to 14 bytes so the settings fit at offsets 7 to 13.
  ASSERT_TRUE(Parse(shortReply, {"--settings-reply", "aabb", "--settings", "0,0,0,0,2,1,0"}).ok);
  EXPECT_EQ(shortReply.esc.settingsReply, (Bytes{0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0}));
}

// Each case is one option with its value and a predicate checked on the emulator after parsing.
TEST(EmulatorCommandLine, EveryFaultKnobHasItsOption) {
  struct Case {
    Args args;
    std::function<bool(const emu::Emulator&)> holds;
  };
  const std::vector<Case> cases = {
      {{"--no-esc"}, [](const emu::Emulator& e) { return !e.escPresent; }},
      {{"--no-answer"}, [](const emu::Emulator& e) { return e.faults.noAnswer; }},
      {{"--answer-delay", "250"},
       [](const emu::Emulator& e) { return e.faults.answerDelayMs == 250; }},
      {{"--drop-every", "7"}, [](const emu::Emulator& e) { return e.faults.dropEveryNth == 7; }},
      {{"--drop-report", "3", "--drop-report=9"},
       [](const emu::Emulator& e) {
         // A repeated option adds to a set, whether written as "--opt N" or "--opt=N".
         return e.faults.dropReports == std::set<uint32_t>{3, 9};
       }},
      {{"--lose-answer", "4"},
       [](const emu::Emulator& e) { return e.faults.loseAnswers == std::set<uint32_t>{4}; }},
      {{"--corrupt-block", "2", "--corrupt-block", "5"},
       [](const emu::Emulator& e) {
         return e.faults.corruptBlocks == std::set<uint32_t>{2, 5};
       }},
      {{"--corrupt-every", "11"},
       [](const emu::Emulator& e) { return e.faults.corruptEveryNth == 11; }},
      {{"--nak-block", "6"},
       [](const emu::Emulator& e) { return e.faults.nakBlocks == std::set<uint32_t>{6}; }},
      {{"--nak-every", "13"}, [](const emu::Emulator& e) { return e.faults.nakEveryNth == 13; }},
      {{"--nak-requests", "2"}, [](const emu::Emulator& e) { return e.faults.nakRequests == 2; }},
      {{"--refuse-writes"}, [](const emu::Emulator& e) { return e.faults.refuseWrites; }},
      {{"--unplug-after", "40"}, [](const emu::Emulator& e) { return e.faults.unplugAfter == 40; }},
      {{"--random-faults", "99"},
       [](const emu::Emulator& e) {
         // A seed alone brings default rates. Report drops and block corruption are above zero,
         // but refused writes stay at zero.
         return e.faults.random && e.faults.random->seed == 99 && e.faults.random->dropReport > 0 &&
                e.faults.random->corruptBlock > 0 && e.faults.random->refuseWrite == 0;
       }},
      {{"--random-faults", "5:drop=0.25,max-delay=40,late=1,corrupt=0"},
       [](const emu::Emulator& e) {
         const auto& r = e.faults.random;
         // Once rates are listed after the colon, any rate not named is zero rather than its
         // default, as loseAnswer and refuseBlock show here.
         return r && r->seed == 5 && r->dropReport == 0.25 && r->maxDelayMs == 40 &&
                r->lateAnswer == 1 && r->corruptBlock == 0 && r->loseAnswer == 0 &&
                r->refuseBlock == 0;
       }},
      {{"--product", ""}, [](const emu::Emulator& e) { return e.adaptor.product.empty(); }},
      {{"--repeat-answers", "30"},
       [](const emu::Emulator& e) { return e.faults.repeatAnswerAfterMs == 30; }},
      {{"--settings-not-stored"},
       [](const emu::Emulator& e) { return e.faults.settingsNotStored; }},
      {{"--settings-reply-length", "15"},
       [](const emu::Emulator& e) { return e.faults.settingsReplyLength == size_t{15}; }},
      {{"--other-esc", "12"},
       [](const emu::Emulator& e) {
         // With only N given, the other ESC gets the controller name EMU-OTHER and takes over from
         // report 12.
         return e.faults.otherEsc && e.faults.otherEsc->fromReport == 12 &&
                e.faults.otherEsc->controllerName == "EMU-OTHER";
       }},
      {{"--other-esc", "3:EMU-80A:AIRPLANE_PID:V3.00"},
       [](const emu::Emulator& e) {
         // Every text given after N fills its field in order: controller, family, then version.
         const auto& o = e.faults.otherEsc;
         return o && o->fromReport == 3 && o->controllerName == "EMU-80A" &&
                o->familyTitle == "AIRPLANE_PID" && o->driverVersion == "V3.00";
       }},
      {{"--defaults-without-reset"},
       [](const emu::Emulator& e) { return e.faults.defaultsWithoutReset; }},
      {{"--random-faults", "5:repeat=0.5,max-delay=20"},
       [](const emu::Emulator& e) {
         // Naming only repeat and max-delay leaves drop at zero, like the other unnamed rates.
         return e.faults.random && e.faults.random->repeatAnswer == 0.5 &&
                e.faults.random->dropReport == 0;
       }},
  };
  // A fresh emulator for each case stops one case's knobs from showing in another.
  for (const Case& c : cases) {
    emu::Emulator emulator;
    const Parsed p = Parse(emulator, c.args);
    // A refused case stops the test, because its predicate would then say nothing.
    ASSERT_TRUE(p.ok) << c.args[0] << ": " << p.error;
    EXPECT_TRUE(c.holds(emulator)) << c.args[0];
  }
}

// Each case must be refused, and its message must contain the given text.
TEST(EmulatorCommandLine, AWrongValueIsRefusedWithAMessageThatNamesIt) {
  struct Case {
    Args args;
    const char* message;
  };
  // The limits exercised: seven numbers from 0 to 255 with no trailing comma; hex in whole byte
  // pairs with no space inside a pair; texts of at most 16 bytes; delays up to 60000; counts from
  // 1 to 4294967295 with no sign; rates from 0 to 1, with nan refused.
  const std::vector<Case> cases = {
      {{"--settings", "1,1,1"},
       "--settings needs seven numbers from 0 to "
       "255"},
      {{"--settings", "1,1,1,1,1,1,256"}, "--settings needs seven numbers"},
      {{"--settings", "1,1,1,1,1,1,-1"}, "--settings needs seven numbers"},
      {{"--settings", "1,1,1,1,1,1,1,"}, "--settings needs seven numbers"},
      {{"--settings-reply", "abc"}, "--settings-reply needs 1 to"},
      {{"--settings-reply", "zz"}, "--settings-reply needs 1 to"},
      {{"--settings-reply", ""}, "--settings-reply needs 1 to"},
      {{"--settings-reply", "a b"}, "--settings-reply needs 1 to"},
      {{"--family", "AIRPLANE_ESC_HV_LONGER"}, "--family takes at most 16 bytes"},
      {{"--version", "V1.00-with-a-long-tail"}, "--version takes at most 16 bytes"},
      {{"--answer-delay", "60001"},
       "--answer-delay needs a whole number from 0 "
       "to 60000"},
      {{"--answer-delay", "1.5"}, "--answer-delay needs a whole number"},
      {{"--drop-every", "0"},
       "--drop-every needs a whole number from 1 to "
       "4294967295"},
      {{"--unplug-after", "4294967296"}, "--unplug-after needs a whole number"},
      {{"--nak-block", "+3"}, "--nak-block needs a whole number"},
      {{"--random-faults", "x"},
       "--random-faults: the seed must be a whole "
       "number"},
      {{"--random-faults", "1:drop=2"},
       "--random-faults: drop needs a rate from 0 "
       "to 1"},
      {{"--random-faults", "1:drop=nan"},
       "--random-faults: drop needs a rate from 0 "
       "to 1"},
      {{"--random-faults", "1:fog=0.1"}, "--random-faults: unknown rate \"fog\""},
      {{"--repeat-answers", "0"}, "--repeat-answers needs a whole number from 1"},
      {{"--other-esc", "0"}, "--other-esc needs N[:CONTROLLER[:FAMILY[:VERSION]]]"},
      {{"--other-esc", "2:A:B:C:D"}, "--other-esc needs N[:CONTROLLER[:FAMILY[:VERSION]]]"},
      {{"--other-esc", "2::AIRPLANE"}, "--other-esc: each text takes 1 to 16 bytes"},
      {{"--random-faults", "1:max-delay=-1"},
       "--random-faults: max-delay needs "
       "milliseconds"},
      {{"--catalogue", ""}, "--catalogue needs a file"},
      {{"--replay", ""}, "--replay needs a file"},
      {{"--replay"}, "--replay needs LOG"},
      {{"--catalogue"}, "--catalogue needs FILE"},
      {{"--no-answer=1"}, "--no-answer takes no value"},
      {{"--colour", "red"}, "unknown option --colour"},
  };
  // EXPECT rather than ASSERT, so every wrongly accepted case is reported in one run.
  for (const Case& c : cases) {
    emu::Emulator emulator;
    const Parsed p = Parse(emulator, c.args);
    EXPECT_FALSE(p.ok) << c.message;
    // A substring search, so a message may carry more text after the expected words.
    EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
  }
}

// ---- The catalogue lookup
// -----------------------------------------------------------------------

class CatalogueLookupTest : public ::testing::Test {
 protected:
  // A fresh catalogue for each test, with EMU-40A under both families and EMU-20A only under
  // AIRPLANE. Each test adds its own releases.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("settings.db3").toStdString();
    // The writer reports success as an empty string and failure as a message.
    ASSERT_EQ(writer.Create(path, "t"), "");
    for (const char* family : {"AIRPLANE", "AIRPLANE_ESC_HV"})
      ASSERT_EQ(writer.AddFamily(family), "");
    ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-40A"), "");
    ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-20A"), "");
    ASSERT_EQ(writer.AddController("AIRPLANE_ESC_HV", "EMU-40A"), "");
  }
  // Adds a release under the given label, always with version text "1.0", the two images and a
  // key.
  void Add(const char* family, const char* controller, const char* label, const Bytes& image1,
           const Bytes& image2, int64_t key) {
    ASSERT_EQ(writer.AddRelease(family, controller, label, "1.0", image1, image2, key), "");
  }

  QTemporaryDir dir;
  std::string path;
  authoring::CatalogueWriter writer;
  // a and c are the same length but hold different patterns, so only their contents tell them
  // apart.
  const Bytes a = PatternBytes(300, 1), b = PatternBytes(40, 2), c = PatternBytes(300, 3);
};

// A lookup must match the controller, the family and both images.
TEST_F(CatalogueLookupTest, TheReleaseOfTheControllerAndFamilyWithTheSameImagesGivesTheLabel) {
  Add("AIRPLANE", "EMU-40A", "V1.00", c, b, 1);
  Add("AIRPLANE", "EMU-40A", "V2.00@", a, b,
      2);  // hidden labels count too
  Add("AIRPLANE", "EMU-20A", "V9.00", a, b,
      3);  // another controller
  Add("AIRPLANE_ESC_HV", "EMU-40A", "V8.00", a, b,
      4);  // another family
  // A 100-byte package of sevens, which the lookup cannot decode. It is counted in `undecodable`
  // rather than stopping the search.
  ASSERT_EQ(writer.AddReleasePackage("AIRPLANE", "EMU-40A", "broken", "1.0", Bytes(100, 7), 5), "");

  const emu::CatalogueMatch match = emu::FindReleaseByImages(path, "EMU-40A", "AIRPLANE", a, b);
  EXPECT_EQ(match.error, "");
  EXPECT_TRUE(match.found);
  // The label comes back as stored, including its trailing "@".
  EXPECT_EQ(match.label, "V2.00@");
  EXPECT_EQ(match.undecodable, 1);

  EXPECT_EQ(emu::FindReleaseByImages(path, "EMU-20A", "AIRPLANE", a, b).label, "V9.00");
  EXPECT_EQ(emu::FindReleaseByImages(path, "EMU-40A", "AIRPLANE_ESC_HV", a, b).label, "V8.00");
  // Both images must match.
  EXPECT_FALSE(emu::FindReleaseByImages(path, "EMU-40A", "AIRPLANE", a, c).found);
  // An image one byte shorter than a, with the same prefix, does not match, so length counts too.
  EXPECT_FALSE(
      emu::FindReleaseByImages(path, "EMU-40A", "AIRPLANE", Bytes(a.begin(), a.end() - 1), b)
          .found);
  // An unknown controller finds nothing, even with images that match other releases.
  EXPECT_FALSE(emu::FindReleaseByImages(path, "EMU-99A", "AIRPLANE", a, b).found);
}

// ReportReleaseLabelAfterUpgrade installs esc.onUpgrade. Each call looks up the ESC's current
// images and sends one note.
TEST_F(CatalogueLookupTest, AfterAnUpgradeTheEscReportsTheLabelOrKeepsItsVersion) {
  Add("AIRPLANE", "EMU-40A", "V1.00", c, b, 1);
  Add("AIRPLANE", "EMU-40A", "V2.00", a, b, 2);
  emu::EscModel esc;
  esc.controllerName = "EMU-40A";
  esc.driverVersion = "V1.00";
  std::vector<std::string> notes;
  // The callback collects the notes so the test can count and read them.
  emu::ReportReleaseLabelAfterUpgrade(esc, path,
                                      [&](const std::string& line) { notes.push_back(line); });
  esc.image1 = a;
  esc.image2 = b;
  // The images now match V2.00, so the driver version takes that label.
  esc.onUpgrade(esc);
  EXPECT_EQ(esc.driverVersion, "V2.00");
  esc.image1 = PatternBytes(10, 9);
  // An image that matches no release leaves the version from the previous upgrade.
  esc.onUpgrade(esc);
  EXPECT_EQ(esc.driverVersion, "V2.00");
  // One note for each onUpgrade call; the second one says no release matched.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("no release"), std::string::npos) << notes[1];
}

// CheckCatalogue returns an empty string for a usable catalogue and a message otherwise.
TEST_F(CatalogueLookupTest, AFileThatIsNoCatalogueIsReportedNotMatched) {
  EXPECT_EQ(emu::CheckCatalogue(path), "");
  const std::string missing = dir.filePath("none.db3").toStdString();
  EXPECT_NE(emu::CheckCatalogue(missing), "");
  QFile junk(dir.filePath("junk.db3"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  // 4096 bytes of 'x' make a file that exists but is not a catalogue.
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  const std::string junkPath = dir.filePath("junk.db3").toStdString();
  EXPECT_NE(emu::CheckCatalogue(junkPath), "");
  // A lookup in a file that is not a catalogue reports an error instead of "not found".
  const emu::CatalogueMatch match = emu::FindReleaseByImages(junkPath, "EMU-40A", "AIRPLANE", a, b);
  EXPECT_FALSE(match.found);
  EXPECT_NE(match.error, "");
  // Checking a missing path must not create it.
  EXPECT_FALSE(QFile::exists(dir.filePath("none.db3"))) << "the lookup created a file";
}

// ---- The program
// ------------------------------------------------------------------------------

constexpr int kProgramPatienceMs = 5000;

// Channels are merged so the returned text includes error messages. exitCode stays -1 if the
// program timed out or did not exit normally.
std::string RunToEnd(const QStringList& arguments, int* exitCode) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(VESTREL_EMULATOR_PROGRAM, arguments);
  *exitCode = -1;
  // A program that outlives the patience is killed, and its output is dropped.
  if (!process.waitForFinished(kProgramPatienceMs)) {
    process.kill();
    process.waitForFinished(kProgramPatienceMs);
    return {};
  }
  // A crash leaves the exit code at -1 because exitCode() only means something after a normal
  // exit.
  if (process.exitStatus() == QProcess::NormalExit) *exitCode = process.exitCode();
  return process.readAll().toStdString();
}

// Each option in the help text must appear with its placeholder.
TEST(EmulatorProgram, HelpListsEveryOptionAndWrongCommandLinesEndWithAMessage) {
  int code = -1;
  const std::string help = RunToEnd({"--help"}, &code);
  EXPECT_EQ(code, 0);
  for (const char* option : {"--socket PATH",
                             "--trace FILE",
                             "--no-esc",
                             "--product TEXT",
                             "--family TEXT",
                             "--controller TEXT",
                             "--version TEXT",
                             "--settings B0,...,B6",
                             "--settings-reply HEX",
                             "--catalogue FILE",
                             "--no-answer",
                             "--answer-delay MS",
                             "--drop-every N",
                             "--drop-report N",
                             "--lose-answer N",
                             "--corrupt-block N",
                             "--corrupt-every N",
                             "--nak-block N",
                             "--nak-every N",
                             "--nak-requests N",
                             "--refuse-writes",
                             "--unplug-after N",
                             "--repeat-answers MS",
                             "--settings-not-stored",
                             "--settings-reply-length N",
                             "--other-esc N[:CONTROLLER[:FAMILY[:VERSION]]]",
                             "--defaults-without-reset",
                             "--random-faults SEED[:RATES]",
                             "--replay LOG",
                             "--help"})
    EXPECT_NE(help.find(option), std::string::npos) << option;

  QTemporaryDir dir;
  const QString socket = dir.filePath("a.sock");
  // A wrong command line ends with code 2, while a catalogue that cannot be opened ends with code
  // 1.
  std::string out = RunToEnd({"--socket", socket, "--settings", "1,2"}, &code);
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("--settings needs seven numbers"), std::string::npos) << out;
  out = RunToEnd({"--socket", socket, "--catalogue", dir.filePath("missing.db3")}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("cannot open the catalogue"), std::string::npos) << out;
  // Both refusals happen before the socket is created.
  EXPECT_FALSE(QFile::exists(socket));

  // A log to replay that cannot be read, or that holds no report of the tool.
  const QString notALog = dir.filePath("notes.log");
  {
    QFile file(notALog);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A line with only an event and no host or esc report.
    file.write("# tool: vestrel\n2025-12-15T12:00:00.000Z  event adaptor bound\n");
  }
  // A pipe is never read for ever; a log larger, or with more exchanges, than the tool saves is
  // refused before it fills the memory.
  const QString fifo = dir.filePath("fifo.log");
  // Reading a FIFO would block with no writer. It is refused as not a regular file before any
  // read.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString huge = dir.filePath("huge.log");
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 64 MiB of size from resize alone.
    ASSERT_TRUE(file.resize(64 << 20));  // sparse: no disk is used
  }
  const QString many = dir.filePath("many.log");
  {
    QFile file(many);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray lines;
    // 9000 host lines in a file of modest size, to trip the exchange limit rather than the size
    // limit.
    for (int i = 0; i < 9000; ++i)
      lines += "2025-12-15T12:00:00.000Z  host 03 A5\n";
    file.write(lines);
  }
  // Each log with the message its refusal must contain. The directory itself is a second case that
  // is not a regular file.
  const struct {
    QString log;
    const char* message;
  } replays[] = {{dir.filePath("missing.log"), "cannot read the log"},
                 {notALog, "the log holds no report of the tool"},
                 {fifo, "is not a regular file"},
                 {dir.path(), "is not a regular file"},
                 {huge, "is larger than any the tool saves"},
                 {many, "holds more exchanges than any the tool saves"}};
  // Every refused log ends with code 1, without creating the socket.
  for (const auto& r : replays) {
    out = RunToEnd({"--socket", socket, "--replay", r.log}, &code);
    EXPECT_EQ(code, 1) << r.message;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    EXPECT_FALSE(QFile::exists(socket));
  }
}

// The real program serves the identity and settings given on its command line to a client stack
// over the socket.
TEST(EmulatorProgram, TheSocketServesTheEscOfTheCommandLine) {
  QTemporaryDir dir;
  const QString socket = dir.filePath("a.sock");
  QProcess emulator;
  // Forwarded channels let the emulator's output appear in the test's own log.
  emulator.setProcessChannelMode(QProcess::ForwardedChannels);
  emulator.start(VESTREL_EMULATOR_PROGRAM,
                 {"--socket", socket, "--family", "AIRPLANE_ESC_HV", "--controller", "EMU-60A",
                  "--version", "V1.10", "--settings", "1,0,1,2,0,0,1"});
  ASSERT_TRUE(emulator.waitForStarted(kProgramPatienceMs));

  QtEventClock clock;
  SessionState state;
  FakeScreen screen;
  SocketHidController hid(socket);
  // The adaptor manager gets an empty callback. The wait below polls AdaptorPresent instead.
  AdaptorManager adaptors(hid, clock, state, [] {});
  CommandLink link(adaptors, clock, state, screen);
  ASSERT_TRUE(clock.WaitUntil([&] { return adaptors.AdaptorPresent(); }, kProgramPatienceMs));

  // The family and answering flag are set by hand so the link can talk to the ESC without a
  // connection poll first.
  state.FamilyTitle = "AIRPLANE_ESC_HV";
  state.DeviceAnswering = true;
  // Command 0, an acknowledgement, then ReceiveBlocks with 7 fill the identity buffer.
  ASSERT_EQ(link.SendCommand(0), LinkResult::Success);
  ASSERT_EQ(link.WaitAck(1, 10), AckResult::Acknowledged);
  std::array<uint8_t, 512> identity{};
  ASSERT_EQ(link.ReceiveBlocks(7, identity.data()), LinkResult::Success);
  // Reads a text from its offset up to the first zero byte.
  auto field = [&](size_t offset) {
    return std::string(reinterpret_cast<const char*>(identity.data() + offset));
  };
  // Version, controller and family sit 16 bytes apart, at offsets 0, 16 and 32.
  EXPECT_EQ(field(0), "V1.10");
  EXPECT_EQ(field(16), "EMU-60A");
  EXPECT_EQ(field(32), "AIRPLANE_ESC_HV");

  // The same command followed by ReceiveBlocks with 9 brings the settings reply. Its settings
  // appear at offsets 192 to 198, as in the 240-byte HV reply.
  ASSERT_EQ(link.SendCommand(0), LinkResult::Success);
  ASSERT_EQ(link.WaitAck(1, 10), AckResult::Acknowledged);
  std::array<uint8_t, 512> settings{};
  ASSERT_EQ(link.ReceiveBlocks(9, settings.data()), LinkResult::Success);
  EXPECT_EQ(Bytes(settings.begin() + 192, settings.begin() + 199), (Bytes{1, 0, 1, 2, 0, 0, 1}));

  ::kill(static_cast<pid_t>(emulator.processId()), SIGTERM);
  // A SIGTERM ends the program normally with code 0.
  ASSERT_TRUE(emulator.waitForFinished(kProgramPatienceMs));
  EXPECT_EQ(emulator.exitCode(), 0);
}

}  // namespace
}  // namespace vestrel::testing
