// The window with an adaptor behind it (the in-process HID controller on virtual time): the notice
// for an adaptor that cannot be opened, the File menu's settings files and diagnostic log.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "app/AccessNotice.h"
#include "core/DiagnosticLog.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "esc/SettingsModel.h"
#include "hid/AdaptorLock.h"
#include "tests/app/InProcessWindow.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {
namespace {

// Vendor ID for a second, unrelated HID device; it only has to differ from the adaptor's.
constexpr uint16_t kOtherVendor = 0x046D;

// Runs `sql` on the database at `path`, made when missing.
bool RunSql(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  // sqlite3_exec runs every statement in the string in order and stops at the first error; the &&
  // skips it when the open fails.
  bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  // Called even after a failed open, because sqlite3_open can still hand back a handle that needs
  // closing, and sqlite3_close accepts null.
  sqlite3_close(db);
  return ok;
}

// Window tests on the in-process HID controller and a virtual clock; the helpers plug and unplug
// devices and step the clock so the window sees each change before the next assertion.
class WindowWithAdaptor : public InProcessWindowTest {
 protected:
  // A catalogue with one release of the emulated ESC (family AIRPLANE, controller EMU-40A).
  void MakeCatalogue() {
    authoring::CatalogueWriter writer;
    const std::string path = DataPath(QStringLiteral("settings.db3")).toStdString();
    // CatalogueWriter calls return an error text, empty on success.
    ASSERT_EQ(writer.Create(path, "2.3"), "");
    ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
    ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-40A"), "");
    // One release, V2.10, with a 64-byte image of ones and a 32-byte image of twos.
    ASSERT_EQ(writer.AddRelease("AIRPLANE", "EMU-40A", "V2.10", "2.10", std::vector<uint8_t>(64, 1),
                                std::vector<uint8_t>(32, 2), std::nullopt),
              "");
  }

  int Plug(emu::InProcessHid::PlainDevice device) {
    const int id = hidCtl->PlugDevice(std::move(device));
    // The assertions right after Plug rely on this step having delivered the change to the window.
    clock.Advance(1);  // the device change
    return id;
  }
  void Unplug(int id) {
    hidCtl->Unplug(id);
    clock.Advance(1);
  }

  // Plugs the emulated adaptor in and polls until the ESC is identified.
  void Connect() {
    emulator = std::make_shared<emu::Emulator>();
    emulator->clock = &clock;
    // The seven list indices the emulated ESC reports; Shown() after a connection must equal them.
    emulator->esc.SetSettings({1, 1, 0, 2, 0, 2, 1});
    emulatorId = hidCtl->PlugEmulator(emulator);
    clock.Advance(1);
    // At most five timer ticks, stopping as soon as Ready() holds.
    for (int i = 0; i < 5 && !Ready(); ++i)
      frm->Timer1Timer();
    ASSERT_TRUE(Ready());
  }
  // Looks up a menu action by object name; a missing action fails the test, and null is returned.
  QAction* Action(const char* name) const {
    auto* action = frm->findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(action, nullptr) << name;
    return action;
  }
  // The selected index of every setting list on screen, in kSettings order.
  std::array<int, kSettingListCount> Shown() const {
    std::array<int, kSettingListCount> selected{};
    for (size_t i = 0; i < kSettings.size(); ++i)
      selected[i] = frm->Screen().ListIndex(kSettings[i].list);
    return selected;
  }
  // Counts the Event entries in the window's diagnostic log that mention "cannot be opened", that
  // is, how often the unopenable adaptor was reported.
  size_t AccessEvents() const {
    size_t n = 0;
    for (const auto& e : frm->Diagnostics().Entries())
      if (e.kind == DiagnosticLog::Kind::Event && e.text.find("cannot be opened") != e.text.npos)
        ++n;
    return n;
  }

  // -1 until Connect plugs in the emulator.
  int emulatorId = -1;
};

// The lock is held by this test process itself, so the notice must name this application and its
// PID, and nothing may be written to the adaptor until the lock is released.
TEST_F(WindowWithAdaptor, AnAdaptorAnotherProgramHoldsIsNotDrivenUntilItLetsGo) {
  Open();
  const std::string path = DataPath(QStringLiteral("hidraw-held")).toStdString();
  std::string holder;
  auto lock = AdaptorLock::Acquire(path, &holder);  // as vestrel-cli holds it while it runs
  ASSERT_NE(lock, nullptr);

  const int adaptor = Plug({.product = "Vestrel Adaptor", .path = path});
  const QString expected = QString("The adaptor is in use by %1 (process %2);")
                               .arg(QCoreApplication::applicationName())
                               .arg(QCoreApplication::applicationPid());
  EXPECT_TRUE(frm->NoticeText().startsWith(expected)) << frm->NoticeText().toStdString();
  // The timer keeps running while the adaptor is held, so the window can take it as soon as the
  // lock is free.
  EXPECT_TRUE(frm->TimerRunning());
  for (int i = 0; i < 5; ++i)
    frm->Timer1Timer();
  EXPECT_TRUE(hidCtl->Written(adaptor).empty())
      << "nothing goes to an adaptor another program holds";

  // Let go: the next tick takes it and polls.
  lock.reset();
  // A single tick is enough to take the lock and send the first poll.
  frm->Timer1Timer();
  // The holder is no longer named; the notice says where things stand now (no ESC has answered
  // the first poll yet).
  EXPECT_TRUE(frm->NoticeText().startsWith("The adaptor is ready, but no ESC answers."))
      << frm->NoticeText().toStdString();
  EXPECT_FALSE(hidCtl->Written(adaptor).empty());
  // Now the window holds it.
  EXPECT_EQ(AdaptorLock::Acquire(path, &holder), nullptr);
}

TEST_F(WindowWithAdaptor, AnAdaptorThatCannotBeOpenedIsNamedOncePerPlugInAndPollsDoNotWipeIt) {
  Open();
  // The designed size and the no-adaptor notice are kept to check that both come back once the
  // adaptor is unplugged.
  const QSize designed = frm->size();
  const QString noAdaptor = frm->NoticeText();
  EXPECT_TRUE(noAdaptor.startsWith("No adaptor found.")) << noAdaptor.toStdString();

  // openReadWrite false makes the device refuse to open, the permission case the notice describes.
  const int adaptor = Plug({.product = "Vestrel Adaptor", .openReadWrite = false});
  const QString notice = frm->NoticeText();
  EXPECT_TRUE(notice.startsWith("The adaptor was found but cannot be opened (no permission)."))
      << notice.toStdString();
  // The one command that fixes it (which one depends on where the test runs from; see below).
  EXPECT_TRUE(notice.contains("Run: sudo ") || notice.contains("docs/linux-access.md"))
      << notice.toStdString();
  // One access event per plug-in.
  EXPECT_EQ(AccessEvents(), 1u);
  EXPECT_TRUE(shown.empty()) << "a notice, not a modal window: "
                             << (shown.empty() ? "" : shown[0].text.toStdString());
  // The notice pushes the designed area down instead of covering it.
  auto* client = frm->findChild<QWidget*>(QStringLiteral("ClientArea"));
  // The client area keeps its designed 568x308 and starts below the notice, so the window itself
  // has to grow.
  EXPECT_EQ(client->size(), QSize(568, 308));
  EXPECT_GT(client->mapTo(frm.get(), QPoint(0, 0)).y(),
            frm->findChild<QLabel*>(QStringLiteral("lNotice"))->mapTo(frm.get(), QPoint(0, 0)).y());
  // The window grows asynchronously, so its height is polled for up to two seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return frm->height() > designed.height(); }, 2000));

  // Polls fail (the adaptor takes no report) and empty the status line, not the notice.
  frm->ShowStatus("something", StatusMode::Line);
  for (int i = 0; i < 20; ++i)
    frm->Timer1Timer();
  EXPECT_EQ(frm->Screen().StatusText(), "");
  EXPECT_EQ(frm->NoticeText(), notice);

  // Another HID device coming and going rebinds the same adaptor: no second notice or event.
  const int mouse = Plug({.vendorId = kOtherVendor, .productId = 0xC077, .product = "Mouse"});
  Unplug(mouse);
  EXPECT_EQ(frm->NoticeText(), notice);
  EXPECT_EQ(AccessEvents(), 1u);

  // Unplugged: gone; plugged in again: back, once more.
  Unplug(adaptor);
  EXPECT_EQ(frm->NoticeText(), noAdaptor);
  EXPECT_TRUE(QTest::qWaitFor([&] { return frm->size() == designed; }, 2000));
  // Plugging the unopenable device in again counts as a new plug-in: the notice comes back and the
  // event count reaches 2.
  const int again = Plug({.openReadWrite = false});
  EXPECT_EQ(frm->NoticeText(), notice);
  EXPECT_EQ(AccessEvents(), 2u);

  // The same adaptor opening after the rule was installed (a fresh device object) ends it.
  Unplug(again);
  // This time the device opens, but no ESC is behind it, so the notice moves to the no-ESC state.
  Plug({.openReadWrite = true});
  EXPECT_TRUE(frm->NoticeText().startsWith("The adaptor is ready, but no ESC answers."))
      << frm->NoticeText().toStdString();
}

// UdevSetupCommand looks from the application folder for an installed setup program or a script in
// the source tree. The source-tree path, which holds a blank, comes back single-quoted, and with
// neither found the notice points to the documentation instead.
TEST(AccessNotice, NamesTheSetupCommandOfTheLayoutTheToolRunsFrom) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString base = root.path();
  auto executable = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // Owner-only permissions with the execute bit: the lookup needs the scripts to exist and be
    // executable, not to run.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  };
  executable(base + "/inst/bin/vestrel-udev-setup");
  QDir().mkpath(base + "/inst/lib/vestrel");
  executable(base + "/src tree/scripts/install-udev-rule");
  QDir().mkpath(base + "/src tree/build/bin");
  QDir().mkpath(base + "/elsewhere/bin");

  struct Case {
    QString appDir;
    QString command;
  } cases[] = {
      {base + "/inst/lib/vestrel/",
       QFileInfo(base + "/inst/bin/vestrel-udev-setup").canonicalFilePath()},
      {base + "/src tree/build/bin/",
       "'" + QFileInfo(base + "/src tree/scripts/install-udev-rule").canonicalFilePath() + "'"},
      {base + "/elsewhere/bin/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::UdevSetupCommand(c.appDir), c.command) << c.appDir.toStdString();
    const QString text = app::PermissionNoticeText(app::UdevSetupCommand(c.appDir));
    if (c.command.isEmpty())
      EXPECT_TRUE(text.contains("docs/linux-access.md"));
    else
      EXPECT_TRUE(text.contains("Run: sudo " + c.command));
  }
}

TEST_F(WindowWithAdaptor, SettingsItemsAreOfferedOnlyWhileAnEscIsIdentified) {
  MakeCatalogue();
  Open();
  // Before an ESC is identified, only the diagnostic log can be saved.
  EXPECT_FALSE(Action("SaveSettings1")->isEnabled());
  EXPECT_FALSE(Action("LoadSettings1")->isEnabled());
  EXPECT_TRUE(Action("SaveDiagnosticLog1")->isEnabled());

  Connect();
  EXPECT_TRUE(Action("SaveSettings1")->isEnabled());
  EXPECT_TRUE(Action("LoadSettings1")->isEnabled());

  // The emulated ESC stops answering while the adaptor stays plugged in.
  emulator->escPresent = false;  // the ESC goes quiet: the next poll turns the lamp off
  frm->Timer1Timer();
  ASSERT_NE(frm->Screen().LampColour(Lamp::Shape1), Colour::Lime);
  EXPECT_FALSE(Action("SaveSettings1")->isEnabled());
  EXPECT_FALSE(Action("LoadSettings1")->isEnabled());
  // Triggering a disabled QAction emits nothing, so no file dialog is requested.
  Action("SaveSettings1")->trigger();  // a disabled item does nothing
  EXPECT_TRUE(requests.empty());
}

TEST_F(WindowWithAdaptor, SavedSettingsLoadBackIntoTheListsWithoutWritingTheEsc) {
  MakeCatalogue();
  Open();
  Connect();
  const auto onEsc = Shown();
  ASSERT_EQ(onEsc, (std::array<int, 7>{1, 1, 0, 2, 0, 2, 1}));

  // chosen is the path the next file dialog answers with.
  chosen = DataPath("my esc.ini");
  frm->SaveSettings1Click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mode, app::FileRequest::Mode::Save);
  // The suggested file name starts from the identified controller's name.
  EXPECT_TRUE(requests[0].suggested.endsWith("EMU-40A-settings.ini"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "The settings were saved to " + chosen + ".");
  QFile saved(chosen);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().contains("controller=EMU-40A\n"));

  // Every list is reset to 0 so that the load visibly restores the saved choices.
  for (const auto& s : kSettings)
    frm->Screen().SetListIndex(s.list, 0);
  const size_t writes = emulator->esc.settingsWrites.size();
  frm->LoadSettings1Click();
  EXPECT_EQ(Shown(), onEsc);
  EXPECT_EQ(emulator->esc.settingsWrites.size(), writes) << "nothing is written before Apply";
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[1].text.contains("Press Apply")) << shown[1].text.toStdString();

  shown.clear();
  // An empty chosen path stands for a cancelled dialog; neither Load nor Save then shows a
  // message.
  chosen.clear();  // cancelled
  frm->LoadSettings1Click();
  frm->SaveSettings1Click();
  EXPECT_TRUE(shown.empty());
}

// Each bad file leaves the lists as they were and gives exactly one message naming the reason.
TEST_F(WindowWithAdaptor, BadSettingsFilesAreRefusedWithAClearMessage) {
  MakeCatalogue();
  Open();
  Connect();
  const auto before = Shown();
  // 300 bytes, all zero but the first, which must be refused as not text.
  QByteArray binary(300, '\0');
  binary[0] = '\x7F';
  const QByteArray valid =
      "[vestrel-settings]\nfamily=AIRPLANE\ncontroller=EMU-40A\nbrake=0\nbattery=0\n"
      "cutoff_mode=0\nstart_mode=0\nvoltage_protect=0\ntiming=0\n";
  struct Case {
    const char* name;
    std::optional<QByteArray> content;  // none: no such file
    QString expected;
  } cases[] = {
      {"binary.ini", binary, "it is not text"},
      {"huge.ini", QByteArray(2 * 1024 * 1024, 'x'), "too large"},
      {"range.ini", valid + "governor=7\n", "Governor Mode: governor=7 is not a choice"},
      {"other.ini", QByteArray(valid + "governor=1\n").replace("EMU-40A", "EMU-60A"),
       "Nothing was loaded"},
      {"missing.ini", std::nullopt, "The settings could not be loaded from"},
  };
  for (const Case& c : cases) {
    if (c.content) WriteData(c.name, *c.content);
    chosen = DataPath(c.name);
    shown.clear();
    frm->LoadSettings1Click();
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_TRUE(shown[0].text.contains(c.expected))
        << c.name << ": " << shown[0].text.toStdString();
    EXPECT_EQ(Shown(), before) << c.name;
  }
  // A folder is not a file.
  chosen = data.path();
  shown.clear();
  frm->LoadSettings1Click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.contains("it is not a file"));
}

TEST_F(WindowWithAdaptor, TheDiagnosticLogIsSavedWhereTheUserSays) {
  MakeCatalogue();
  Open();
  Connect();
  chosen = DataPath("diagnostics.log");
  frm->SaveDiagnosticLog1Click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mode, app::FileRequest::Mode::Save);
  QFile log(chosen);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  EXPECT_TRUE(text.contains("  event adaptor bound: Vestrel Adaptor\n"));
  // The host's hello report appears as hex bytes in the traffic lines.
  EXPECT_TRUE(text.contains("  host  01 A5 00 FF 5A 00"));  // hello, report ID 1
  EXPECT_TRUE(text.contains("  esc   "));
  // It starts with what the tool talks to.
  EXPECT_TRUE(text.startsWith("# tool: vestrel ")) << text.left(200).toStdString();
  EXPECT_TRUE(text.contains("\n# adaptor: vendor 10C4, product 82CD, \"Vestrel Adaptor\""));
  EXPECT_TRUE(text.contains("\n# ESC: controller EMU-40A, family AIRPLANE, version V2.10\n"));
  EXPECT_TRUE(
      text.contains("\n# catalogue: " + DataPath("settings.db3").toUtf8() + ", version 2.3\n"))
      << text.left(1000).toStdString();
  EXPECT_LT(text.indexOf("# ESC: "), text.indexOf("  host  "));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith("The diagnostic log ("));

  // A folder that does not exist must give a failure message rather than pass silently.
  chosen = DataPath("no such folder/diagnostics.log");
  shown.clear();
  frm->SaveDiagnosticLog1Click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith("The diagnostic log could not be saved to"));
}

// A save that does not reach the disk (here a process file-size limit, as a full disk behaves)
// says so and leaves the old file; a device or a pipe named as the target is refused untouched.
TEST_F(WindowWithAdaptor, SavesThatDoNotReachTheDiskSaySoAndKeepTheOldFile) {
  MakeCatalogue();
  Open();
  Connect();
  // 40 events of 200 characters make a log of over 8000 bytes, far past the 8-byte limit set
  // below.
  for (int i = 0; i < 40; ++i)
    frm->Diagnostics().Event(std::string(200, 'd'));  // a log larger than the limit below
  const QByteArray old = "the old contents\n";
  WriteData("old.ini", old);
  WriteData("old.log", old);
  const QString pipe = DataPath("pipe.log");
  // Opening a FIFO for writing blocks until a reader appears, so the save has to refuse the pipe
  // instead of writing to it.
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // Counts every entry in the data folder, hidden and system ones included, so a leftover
  // temporary file would change the number.
  const auto entries = [&] {
    return QDir(data.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System).size();
  };
  const auto before = entries();
  struct Case {
    const char* name;
    QString path;
    bool settings;
    bool full;
    QString expected;
  };
  const QString noRoom = "there is no room left on the disk";
  const QString notFile = "it is not a regular file";
  const std::vector<Case> cases = {
      {"settings, disk full", DataPath("old.ini"), true, true, noRoom},
      {"log, disk full", DataPath("old.log"), false, true, noRoom},
      {"settings to a device", "/dev/null", true, false, notFile},
      {"log to a pipe", pipe, false, false, notFile},
  };
  for (const Case& c : cases) {
    chosen = c.path;
    shown.clear();
    {
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it
      // makes the write fail with EFBIG instead.
      const auto handler = signal(SIGXFSZ, SIG_IGN);
      rlimit limit = saved;
      // Only the disk-full cases lower the soft limit, to 8 bytes; the others keep the limit
      // unchanged.
      if (c.full) limit.rlim_cur = 8;
      setrlimit(RLIMIT_FSIZE, &limit);
      if (c.settings)
        frm->SaveSettings1Click();
      else
        frm->SaveDiagnosticLog1Click();
      // Limit and handler are restored right after the click, before any assertion can return
      // early.
      setrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, handler);
    }
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_TRUE(shown[0].text.contains("could not be saved")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(c.expected)) << shown[0].text.toStdString();
    // The old contents survive the failed write, so the target was not truncated in place.
    if (c.full) {
      QFile file(c.path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
      EXPECT_EQ(file.readAll(), old) << c.name;
    }
  }
  // The pipe is still there and still not a regular file.
  EXPECT_TRUE(QFileInfo(pipe).isFile() == false && QFileInfo(pipe).exists());
  EXPECT_EQ(entries(), before) << "no temporary file is left behind";
}

// For each catalogue and adaptor setup, the notice must start with the state's own sentence and
// name the next step; the all-well case shows no notice.
TEST_F(WindowWithAdaptor, TheNoticeNamesEachStateAndTheNextStep) {
  enum class Catalogue { None, OtherController, Listing };
  struct Case {
    const char* name;
    Catalogue catalogue;
    bool emulatedEsc;  // the emulator behind the adaptor, else an adaptor nothing answers behind
    const char* start;
    std::vector<QString> named;  // texts the notice must hold
  } cases[] = {
      {"no ESC",
       Catalogue::Listing,
       false,
       "The adaptor is ready, but no ESC answers.",
       {"battery"}},
      {"no catalogue",
       Catalogue::None,
       true,
       "No catalogue (settings.db3) was found",
       {"File > Open catalogue...", "/vestrel/"}},
      {"not listed",
       Catalogue::OtherController,
       true,
       "ESC EMU-40A (family AIRPLANE) answers, but the catalogue does not list it.",
       {"File > Open catalogue...", "/vestrel/"}},
      {"listed", Catalogue::Listing, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without settings.db3 and builds only the catalogue it needs.
    QFile::remove(DataPath(QStringLiteral("settings.db3")));
    if (c.catalogue != Catalogue::None) {
      authoring::CatalogueWriter writer;
      ASSERT_EQ(writer.Create(DataPath(QStringLiteral("settings.db3")).toStdString(), "2.3"), "");
      ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
      // OtherController lists EMU-60A, which the emulated EMU-40A does not match.
      const char* controller = c.catalogue == Catalogue::Listing ? "EMU-40A" : "EMU-60A";
      ASSERT_EQ(writer.AddController("AIRPLANE", controller), "");
      ASSERT_EQ(
          writer.AddRelease("AIRPLANE", controller, "V2.10", "2.10", std::vector<uint8_t>(64, 1),
                            std::vector<uint8_t>(32, 2), std::nullopt),
          "");
    }
    Open();
    EXPECT_TRUE(frm->NoticeText().startsWith("No adaptor found."))
        << frm->NoticeText().toStdString();

    int adaptor = -1;
    if (c.emulatedEsc) {
      emulator = std::make_shared<emu::Emulator>();
      emulator->clock = &clock;
      adaptor = hidCtl->PlugEmulator(emulator);
      clock.Advance(1);
    } else {
      // A device that opens but has no emulator behind it, so no ESC answers.
      adaptor = Plug({.openReadWrite = true});
    }
    for (int i = 0; i < 3; ++i)
      frm->Timer1Timer();
    const QString notice = frm->NoticeText();
    // An empty start marks the all-well case, where no notice is shown and Ready() must hold.
    if (*c.start == '\0')
      EXPECT_EQ(notice, "") << "all is well: no notice";
    else
      EXPECT_TRUE(notice.startsWith(QString::fromUtf8(c.start))) << notice.toStdString();
    for (const QString& part : c.named)
      EXPECT_TRUE(notice.contains(part)) << part.toStdString() << " in " << notice.toStdString();
    EXPECT_EQ(Ready(), std::string(c.start).empty());

    // The ESC going quiet, then the adaptor going, are named as well.
    if (emulator) emulator->escPresent = false;
    frm->Timer1Timer();
    EXPECT_TRUE(frm->NoticeText().startsWith("The adaptor is ready, but no ESC answers."))
        << frm->NoticeText().toStdString();
    Unplug(adaptor);
    frm->Timer1Timer();
    EXPECT_TRUE(frm->NoticeText().startsWith("No adaptor found."))
        << frm->NoticeText().toStdString();
    // Window and emulator are dropped so the next case opens a fresh window and starts with a null
    // emulator.
    frm.reset();
    emulator.reset();
  }
}

// The steps show the lookup order VESTREL_DATA_DIR, then the user's folder, then the program
// folder; lang.ini and settings.db3 are each taken from the first folder that holds that file.
TEST_F(WindowWithAdaptor, EachDataFileComesFromTheFirstFolderThatHoldsIt) {
  // lang.ini decides the window title; the catalogue shows its version in the caption.
  auto langIni = [](const char* title) {
    // lang_select=2 with an english section whose title and lversion the window shows.
    return QByteArray("[set]\nlang_select=2\n[english]\ntitle=") + title +
           "\nlversion=Catalogue V\n";
  };
  const QString userFolder = userHome.filePath(QStringLiteral("vestrel"));
  QDir().mkpath(userFolder);
  auto catalogue = [](const QString& folder, const char* version) {
    authoring::CatalogueWriter writer;
    ASSERT_EQ(writer.Create(QDir(folder).filePath("settings.db3").toStdString(), version), "");
    ASSERT_EQ(writer.AddFamily("AIRPLANE_ESC_HV"), "");
  };
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  write(QDir(programFolder.path()).filePath("lang.ini"), langIni("From the program"));
  catalogue(programFolder.path(), "1.0");
  struct Step {
    // change edits the folders before the window opens; title and caption are what that window
    // must then show.
    std::function<void()> change;
    const char* title;
    const char* caption;
  } steps[] = {
      {[] {}, "From the program", "Catalogue V1.0"},
      {[&] { write(QDir(userFolder).filePath("lang.ini"), langIni("From the user")); },
       "From the user", "Catalogue V1.0"},
      {[&] { catalogue(userFolder, "2.0"); }, "From the user", "Catalogue V2.0"},
      {[&] { WriteData("lang.ini", langIni("From VESTREL_DATA_DIR")); }, "From VESTREL_DATA_DIR",
       "Catalogue V2.0"},
      {[&] { QFile::remove(QDir(userFolder).filePath("lang.ini")); }, "From VESTREL_DATA_DIR",
       "Catalogue V2.0"},
      {[&] { QFile::remove(DataPath("lang.ini")); }, "From the program", "Catalogue V2.0"},
  };
  for (const Step& step : steps) {
    step.change();
    // The window is opened again at each step so that the files are looked up afresh.
    Open();
    EXPECT_EQ(frm->windowTitle(), step.title);
    EXPECT_EQ(frm->findChild<QLabel*>("lVersion")->text(), step.caption) << step.title;
    frm.reset();
  }
}

TEST_F(WindowWithAdaptor, OpenCatalogueTakesOnlyACatalogueAndUsesItAtOnce) {
  QTemporaryDir offered;
  ASSERT_TRUE(offered.isValid());
  // Each accepted catalogue is copied into a new subfolder here.
  const QString imports = userHome.filePath(QStringLiteral("vestrel/catalogues"));
  auto lastMessage = [&] { return shown.empty() ? QString() : shown.back().text; };

  Open();
  emulator = std::make_shared<emu::Emulator>();
  emulator->clock = &clock;
  hidCtl->PlugEmulator(emulator);
  clock.Advance(1);
  for (int i = 0; i < 3; ++i)
    frm->Timer1Timer();
  ASSERT_TRUE(frm->NoticeText().startsWith("No catalogue")) << frm->NoticeText().toStdString();

  // Not a catalogue: a text file, an SQLite file without a version, one whose family table is
  // a view. Each is refused, and nothing lands in the user's folder.
  const QString text = offered.filePath("notes.db3");
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no database\n");
  }
  const QString noVersion = offered.filePath("noversion.db3");
  {
    authoring::CatalogueWriter writer;
    ASSERT_EQ(writer.Create(noVersion.toStdString(), "9.9"), "");
    ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
  }
  // Emptying dbversion leaves a catalogue with no version, which must be refused.
  ASSERT_TRUE(RunSql(noVersion, "delete from dbversion"));
  const QString view = offered.filePath("view.db3");
  // The expected tables are present, but splash, the family table, is a view, which must be
  // refused as well.
  ASSERT_TRUE(RunSql(view,
                     "create table dbversion(name); insert into dbversion values('1');"
                     "create table controller(key, name, splash_key);"
                     "create table software(key, controller_key, version, bootloader,"
                     " bootloader_version);"
                     "create view splash as select 'AIRPLANE' as title, 1 as key"));
  // Each refused file leaves no subfolder and no "current" entry under imports, and the notice
  // still asks for a catalogue.
  for (const QString& bad : {text, noVersion, view}) {
    chosen = bad;
    Action("OpenCatalogue1")->trigger();
    EXPECT_TRUE(lastMessage().contains("is not a catalogue")) << lastMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(imports + "/current")) << bad.toStdString();
    EXPECT_TRUE(QDir(imports).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(frm->NoticeText().startsWith("No catalogue"));
  }

  // A catalogue listing the ESC, with upgrade rules beside it: copied, and in use at once.
  {
    authoring::CatalogueWriter writer;
    ASSERT_EQ(writer.Create(offered.filePath("settings.db3").toStdString(), "2.3"), "");
    ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
    ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-40A"), "");
    ASSERT_EQ(writer.AddRelease("AIRPLANE", "EMU-40A", "V2.10", "2.10", std::vector<uint8_t>(64, 1),
                                std::vector<uint8_t>(32, 2), std::nullopt),
              "");
    // version_control.ini beside the catalogue must be copied along with it.
    QFile rules(offered.filePath("version_control.ini"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write("[rules]\n");
  }
  chosen = offered.filePath("settings.db3");
  Action("OpenCatalogue1")->trigger();
  EXPECT_TRUE(lastMessage().contains("version 2.3 (families: AIRPLANE)"))
      << lastMessage().toStdString();
  const QStringList made = QDir(imports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(made.size(), 1);
  const QString userCatalogue = imports + "/" + made.front() + "/settings.db3";
  EXPECT_TRUE(lastMessage().contains(userCatalogue)) << lastMessage().toStdString();
  // requests records every file dialog; the last one must carry this caption.
  EXPECT_EQ(requests.back().caption, "Open catalogue");
  QFile copy(userCatalogue);
  QFile original(chosen);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), original.readAll());
  EXPECT_TRUE(QFileInfo::exists(imports + "/" + made.front() + "/version_control.ini"));
  // The identified ESC is identified afresh through every step of a connection: nothing is
  // enabled until its own settings have been read, so Apply can never write the factory choices
  // over them.
  EXPECT_FALSE(frm->Screen().ButtonEnabled(Button::btnUpdate));
  EXPECT_FALSE(frm->Screen().ButtonEnabled(Button::btnUpdateFirmware));
  EXPECT_EQ(frm->Screen().LampColour(Lamp::Shape1), Colour::DarkGreen);
  emulator->esc.SetSettings({1, 1, 0, 2, 0, 2, 1});
  for (int i = 0; i < 5 && !Ready(); ++i)
    frm->Timer1Timer();
  ASSERT_TRUE(Ready());
  EXPECT_EQ(Shown(), (std::array<int, kSettingListCount>{1, 1, 0, 2, 0, 2, 1}));
  EXPECT_TRUE(frm->Screen().ButtonEnabled(Button::btnUpdate));
  // Its releases are offered and the notice is gone.
  EXPECT_EQ(frm->NoticeText(), "");
  EXPECT_GT(frm->Screen().SoftwareCount(), 0);
  // DbPath is kept in the local 8-bit file-name encoding, hence QFile::encodeName.
  EXPECT_EQ(frm->State().DbPath, QFile::encodeName(userCatalogue).toStdString());

  // A bad file offered afterwards leaves the catalogue in use as it was.
  chosen = text;
  Action("OpenCatalogue1")->trigger();
  EXPECT_TRUE(lastMessage().contains("is not a catalogue"));
  // Still the size of the accepted file, so the catalogue in use was not replaced by the bad one.
  EXPECT_EQ(QFileInfo(userCatalogue).size(), QFileInfo(offered.filePath("settings.db3")).size());
}

// A failed Apply or upgrade saves the log by itself under the user's state folder; the message
// window keeps its text and names the file on its last line.
TEST_F(WindowWithAdaptor, AFailedCommandSavesTheLogAndTheMessageNamesIt) {
  struct Case {
    const char* name;
    std::function<void()> run;
    QString message;  // the message before the line naming the file
    const char* what;
  };
  const std::vector<Case> cases = {
      {"apply",
       [&] {
         // The emulated ESC does not keep written settings, so Apply fails.
         emulator->faults.settingsNotStored = true;
         frm->Screen().SetListIndex(SettingList::cbBrake, 0);  // the ESC holds 1
         frm->btnUpdateClick();
       },
       "setting_fail", "apply"},
      {"upgrade",
       [&] {
         // The emulator answers every packet with a NAK, so the upgrade fails with a communication
         // error.
         emulator->faults.nakEveryNth = 1;
         // Selects the V2.20 release added to the catalogue in each case.
         for (int i = 0; i < frm->Screen().SoftwareCount(); ++i) {
           frm->Screen().SetSoftwareIndex(i);
           if (frm->Screen().SoftwareText() == "V2.20") break;
         }
         ASSERT_EQ(frm->Screen().SoftwareText(), "V2.20");
         frm->btnUpdateFirmwareClick();
       },
       "upgrade_fail(Communicate Error.)\n", "upgrade"},
  };
  // The logs folder FailureLogFolder gives for an XDG_STATE_HOME of userState's path.
  const QString logs = userState.path() + "/vestrel/logs/";
  for (const Case& c : cases) {
    // Emptied at the start of each case so that exactly one saved log is found.
    QDir(userState.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(userState.path()));
    MakeCatalogue();
    {
      authoring::CatalogueWriter writer;
      // Reopens the catalogue MakeCatalogue made and adds a second release to upgrade to.
      ASSERT_EQ(writer.Open(DataPath(QStringLiteral("settings.db3")).toStdString()), "");
      ASSERT_EQ(
          writer.AddRelease("AIRPLANE", "EMU-40A", "V2.20", "2.20", std::vector<uint8_t>(64, 3),
                            std::vector<uint8_t>(32, 4), std::nullopt),
          "");
    }
    Open();
    Connect();
    shown.clear();

    c.run();

    ASSERT_FALSE(shown.empty()) << c.name;
    const QString text = shown.back().text;
    ASSERT_TRUE(text.startsWith(c.message)) << c.name << ": " << text.toStdString();
    const QStringList saved = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1) << c.name << ": " << saved.join(' ').toStdString();
    // The name ends in -apply.log or -upgrade.log, after the `what` passed to SaveFailureLog.
    EXPECT_TRUE(saved[0].endsWith(QStringLiteral("-%1.log").arg(c.what))) << c.name;
    const QString path = logs + saved[0];
    EXPECT_TRUE(text.endsWith("\nThe diagnostic log was saved to " + path))
        << c.name << ": " << text.toStdString();
    // The logs folder carries no group or other permission bits.
    EXPECT_EQ(
        QFileInfo(logs).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
        QFile::Permissions())
        << c.name;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.startsWith("# tool: vestrel ")) << c.name;
    EXPECT_TRUE(log.contains("\n# ESC: controller EMU-40A, family AIRPLANE, version V2.10\n"))
        << c.name;
    // The log holds the result line of the command that failed.
    EXPECT_TRUE(log.contains(
        QByteArray(c.what == std::string("apply") ? "apply result: " : "programming result: ")))
        << c.name;
    // Window and catalogue are dropped so the next case builds both anew.
    frm.reset();
    QFile::remove(DataPath(QStringLiteral("settings.db3")));
  }
}

}  // namespace
}  // namespace vestrel::testing
