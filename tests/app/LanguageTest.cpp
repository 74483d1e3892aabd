// Texts by language: which section lang.ini selects, the captions it sets, how its bytes are
// decoded, and the picture it names.
#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "app/Language.h"
#include "core/IniFile.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {
namespace {

// The seven captions a language can change, read from the window and compared in the same order by
// ExpectCaptions.
struct Captions {
  QString title, file, exit, device, help, help2, about;
};

// Reads each caption by object name: menu titles from the QMenu, item texts from the QAction, so
// the test sees what the widgets show.
Captions CaptionsOf(const TfrmMain& frm) {
  return {frm.windowTitle(),
          frm.findChild<QMenu*>("File1")->title(),
          frm.findChild<QAction*>("Exit1")->text(),
          frm.findChild<QMenu*>("Device1")->title(),
          frm.findChild<QMenu*>("Help1")->title(),
          frm.findChild<QAction*>("Help2")->text(),
          frm.findChild<QAction*>("About1")->text()};
}

// Field by field, so a failure names the one caption that differs.
void ExpectCaptions(const Captions& got, const Captions& want) {
  EXPECT_EQ(got.title, want.title);
  EXPECT_EQ(got.file, want.file);
  EXPECT_EQ(got.exit, want.exit);
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.help2, want.help2);
  EXPECT_EQ(got.about, want.about);
}

// What the window shows when lang.ini is missing or unusable; several tests expect exactly these.
const Captions kDefaultCaptions{
    "Korvane Vestrel", "File", "Exit", "Device", "Help", "Help", "About"};

// The english section sets all seven captions plus setting_succ; the chinese section sets only
// title and file, so its other captions keep their defaults. Tests put a [set] section in front of
// it when they need one.
const QByteArray kTwoLanguages =
    "[english]\n"
    "title=English Title\nfile=&File\nfile_menu_exist=E&xit\ndevice=&Device\nhelp=&Help\n"
    "help_menu_help=Help...\nhelp_menu_about=&About...\nsetting_succ=Settings written.\n"
    "[chinese]\n"
    "title=\xE4\xB8\xAD\xE6\x96\x87\nfile=\xE6\x96\x87\xE4\xBB\xB6(&F)\n";

using LanguageTest = AppTest;

// Only 1 selects chinese; any other number selects english and is kept as given, while a
// non-number, an empty value or no [set] section reads as 2. The key and the spaces around it do
// not matter. Worked: 257 is 0x101, low byte 1; -255 is ...FF01 in two's complement, low byte 1
// too.
TEST_F(LanguageTest, LangSelectChoosesTheSection) {
  struct Case {
    const char* setLine;  // nullptr: no "set" section at all
    const char* section;
    int select;
  } cases[] = {
      {"lang_select=1", "chinese", 1},
      {"lang_select=0", "english", 0},
      {"lang_select=2", "english", 2},
      {"lang_select=3", "english", 3},
      {"lang_select=x", "english", 2},
      {"lang_select=", "english", 2},
      {nullptr, "english", 2},
      {"LANG_SELECT = 1 ", "chinese", 1},
      // Only the low 8 bits count.
      {"lang_select=257", "chinese", 1},
      {"lang_select=-255", "chinese", 1},
  };
  for (const Case& c : cases) {
    QByteArray file = kTwoLanguages;
    // The [set] section goes first; with setLine null the file has only the two language sections.
    if (c.setLine) file = "[set]\n" + QByteArray(c.setLine) + "\n" + file;
    WriteData("lang.ini", file);
    // A new window per case, since lang.ini is read when the window is made.
    auto frm = MakeMain();
    const std::string label = c.setLine ? c.setLine : "(no set section)";
    EXPECT_EQ(frm->Texts().LangSection, c.section) << label;
    EXPECT_EQ(frm->Texts().LangSelect, c.select) << label;
    EXPECT_EQ(frm->windowTitle(), std::string(c.section) == "chinese"
                                      ? QStringLiteral("\u4E2D\u6587")
                                      : QStringLiteral("English Title"))
        << label;
  }
}

// The standard buttons and the file dialogs are Qt's own texts: in Chinese they follow the
// window's language, and an English window after a Chinese one is English again.
TEST_F(LanguageTest, QtsOwnButtonsFollowTheChosenLanguage) {
  // Without Qt's Chinese translation file there is nothing to check, so the test is skipped rather
  // than failed.
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                     QStringLiteral("/qtbase_zh_CN.qm")))
    GTEST_SKIP() << "Qt's translations are not installed (Debian: qt6-translations-l10n)";
  // The order 2, 1, 2 checks that a Chinese window's translation does not stay in force for the
  // English window made after it.
  for (const char* select : {"2", "1", "2"}) {
    WriteData("lang.ini", "[set]\nlang_select=" + QByteArray(select) + "\n" + kTwoLanguages);
    auto frm = MakeMain();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Information"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No, frm.get());
    const QString yes = box.button(QMessageBox::Yes)->text();
    if (std::string(select) == "1")
      EXPECT_TRUE(yes.contains(QStringLiteral("\u662F"))) << yes.toStdString();  // "yes"
    else
      EXPECT_EQ(yes, QStringLiteral("&Yes"));
  }
}

// No lang.ini written at all: defaults everywhere, english with select 2, and no picture in
// Image3.
TEST_F(LanguageTest, WithoutLangIniEverythingHasItsDefault) {
  auto frm = MakeMain();
  ExpectCaptions(CaptionsOf(*frm), kDefaultCaptions);
  EXPECT_EQ(frm->Texts().LangSection, "english");
  EXPECT_EQ(frm->Texts().LangSelect, 2);
  // The result messages fall back to their own key.
  EXPECT_EQ(frm->Texts().Message("setting_succ"), "setting_succ");
  EXPECT_TRUE(frm->findChild<QLabel*>("Image3")->pixmap().isNull());
}

// With english chosen every caption comes from the file, and a message the file lacks falls back
// to its own key.
TEST_F(LanguageTest, CaptionsComeFromTheChosenSectionAndMissingKeysKeepTheirDefaults) {
  WriteData("lang.ini", "[set]\nlang_select=2\n" + kTwoLanguages);
  auto frm = MakeMain();
  ExpectCaptions(CaptionsOf(*frm),
                 {"English Title", "&File", "E&xit", "&Device", "&Help", "Help...", "&About..."});
  EXPECT_EQ(frm->Texts().Message("setting_succ"), "Settings written.");
  EXPECT_EQ(frm->Texts().Message("setting_fail"), "setting_fail");

  WriteData("lang.ini", "[set]\nlang_select=1\n" + kTwoLanguages);
  frm = MakeMain();
  // Only title and file are translated in this chinese section.
  ExpectCaptions(CaptionsOf(*frm),
                 {QStringLiteral("\u4E2D\u6587"), QStringLiteral("\u6587\u4EF6(&F)"), "Exit",
                  "Device", "Help", "Help", "About"});
}

// The sentinel default makes any key that ReadString does not find read as "<missing>"; all 17
// keys are checked in both sections.
TEST_F(LanguageTest, TheSampleLangIniIsCompleteInBothLanguages) {
  QFile sample(QStringLiteral(VESTREL_SOURCE_DIR "/data/lang.ini"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const IniFile ini = IniFile::Parse(sample.readAll().toStdString());
  const char* keys[] = {"title",        "file",           "file_menu_exist", "device",
                        "help",         "help_menu_help", "help_menu_about", "image",
                        "lversion",     "lversion_about", "upgrade_drive",   "upgrade_succ",
                        "upgrade_fail", "setting_succ",   "setting_fail",    "default_succ",
                        "default_fail"};
  for (const char* section : {"english", "chinese"})
    for (const char* key : keys)
      EXPECT_NE(ini.ReadString(section, key, "<missing>"), "<missing>") << section << "/" << key;
}

TEST_F(LanguageTest, LegacyCodePagesAndByteOrderMarkAreRead) {
  // A chinese section in GB18030, as the older tools wrote it, behind a UTF-8 byte order mark
  // that must not hide the first section.
  QStringEncoder gb18030("GB18030");
  // Stops here where Qt has no GB18030 encoder, since the file below could not be written.
  ASSERT_TRUE(gb18030.isValid());
  const QByteArray title = gb18030.encode(QStringLiteral("\u7535\u8C03\u8BBE\u7F6E"));
  // The byte order mark comes right before the first header, and lines end in CRLF; both must
  // still let [set] and [chinese] be found.
  WriteData("lang.ini",
            "\xEF\xBB\xBF[set]\r\nlang_select=1\r\n[chinese]\r\ntitle=" + title + "\r\n");
  auto frm = MakeMain();
  EXPECT_EQ(frm->Texts().LangSection, "chinese");
  EXPECT_EQ(frm->windowTitle(), QStringLiteral("\u7535\u8C03\u8BBE\u7F6E"));

  // An english section in Windows-1252.
  WriteData("lang.ini", "[english]\ntitle=R\xE9glages \x80\n");
  frm = MakeMain();
  EXPECT_EQ(frm->windowTitle(), QStringLiteral("R\u00E9glages \u20AC"));

  // Valid UTF-8 is taken as UTF-8 in either section.
  EXPECT_EQ(app::DecodeText("R\xC3\xA9glages", "chinese"), QStringLiteral("R\u00E9glages"));
}

// A fixed seed of 7 gives the same junk on every run, so a failure can be repeated.
TEST_F(LanguageTest, JunkInPlaceOfLangIniStartsWithDefaults) {
  QByteArray junk(4096, '\0');
  QRandomGenerator random(7);
  for (char& c : junk)
    c = static_cast<char>(random.bounded(256));
  // Three cases: pure junk, broken headers and empty keys in front of junk, and a UTF-16 file with
  // its byte order mark; each must leave the default captions and english.
  const QByteArray cases[] = {
      junk, QByteArray("[set\nlang_select=1\n[english\ntitle=x\n=\n[]\n==\n") + junk,
      QByteArray("\xFF\xFE[\0s\0e\0t\0]\0", 12),  // UTF-16, which the tool does not read
  };
  for (const QByteArray& content : cases) {
    WriteData("lang.ini", content);
    auto frm = MakeMain();
    ExpectCaptions(CaptionsOf(*frm), kDefaultCaptions);
    EXPECT_EQ(frm->Texts().LangSection, "english");
  }
  // A folder in place of the file.
  QFile::remove(DataPath("lang.ini"));
  // A folder where lang.ini should be must read as no file.
  ASSERT_TRUE(QDir(data.path()).mkdir("lang.ini"));
  auto frm = MakeMain();
  ExpectCaptions(CaptionsOf(*frm), kDefaultCaptions);
}

// Both links are made in the data folder: lang.ini as an absolute link, logo.gif as a relative
// one.
TEST_F(LanguageTest, DataFilesLinkedFromElsewhereAreRead) {
  // An installation keeps the configuration in /etc and shared data in share/, and the tool's
  // folder links to them: the texts and the picture are read through absolute and relative links.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString config = elsewhere.filePath("etc/lang.ini");
  ASSERT_TRUE(QDir(elsewhere.path()).mkpath("etc"));
  ASSERT_TRUE(QDir(elsewhere.path()).mkpath("share"));
  {
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[set]\nlang_select=1\n[chinese]\ntitle=\xE4\xB8\xAD\xE6\x96\x87\nimage=logo.gif\n");
  }
  QImage logo(30, 10, QImage::Format_RGB32);
  logo.fill(Qt::red);
  // PNG content under a .gif name; the picture is found by its content, not its extension.
  ASSERT_TRUE(logo.save(elsewhere.filePath("share/logo.gif"), "PNG"));
  ASSERT_TRUE(QFile::link(config, DataPath("lang.ini")));
  // The relative target is worked out from the data folder, where the link itself lives.
  ASSERT_TRUE(QFile::link(QDir(data.path()).relativeFilePath(elsewhere.filePath("share/logo.gif")),
                          DataPath("logo.gif")));

  auto frm = MakeMain();
  EXPECT_EQ(frm->Texts().LangSection, "chinese");
  EXPECT_EQ(frm->windowTitle(), QStringLiteral("\u4E2D\u6587"));
  EXPECT_EQ(frm->findChild<QLabel*>("Image3")->pixmap().size(), QSize(30, 10));

  // A link whose file is gone reads as no file.
  ASSERT_TRUE(QFile::remove(config));
  frm = MakeMain();
  ExpectCaptions(CaptionsOf(*frm), kDefaultCaptions);
}

// 300 x 100 cut to Image3's 225 x 60 from the top left: pixel (224, 59) is the last red one, so
// any scaling or offset would show blue or a different size.
TEST_F(LanguageTest, PictureIsReadByContentAndShownUnscaledFromTheTopLeft) {
  // 300 x 100, red on the left 225 x 60, blue elsewhere: Image3 shows exactly the red part.
  QImage big(300, 100, QImage::Format_RGB32);
  big.fill(Qt::blue);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 225; ++x)
      big.setPixelColor(x, y, Qt::red);
  // BMP content under a .jpg name, again read by content.
  ASSERT_TRUE(big.save(DataPath("logo.jpg"), "BMP"));  // a bitmap behind a JPEG name
  // A picture smaller than Image3 keeps its own 40 x 20, with no scaling up.
  QImage small(40, 20, QImage::Format_ARGB32);
  small.fill(Qt::transparent);
  ASSERT_TRUE(small.save(DataPath("small.gif"), "PNG"));

  WriteData("lang.ini", "[english]\nimage=logo.jpg\n");
  auto frm = MakeMain();
  const QImage picture = frm->findChild<QLabel*>("Image3")->pixmap().toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(225, 60));
  EXPECT_EQ(picture.pixelColor(224, 59), QColor(Qt::red));

  WriteData("lang.ini", "[english]\nimage=small.gif\n");
  frm = MakeMain();
  EXPECT_EQ(frm->findChild<QLabel*>("Image3")->pixmap().size(), QSize(40, 20));
}

// Text, a cut-off PNG, an empty file, a folder and a missing name each leave Image3 empty.
TEST_F(LanguageTest, PictureThatCannotBeReadLeavesImage3Empty) {
  QImage image(60, 30, QImage::Format_RGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(image.save(DataPath("whole.gif"), "PNG"));
  QFile whole(DataPath("whole.gif"));
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();

  WriteData("text.gif", "this is not a picture\n");
  // Only the first third of a valid PNG, so the header reads but the data ends early.
  WriteData("cut.bmp", bytes.left(bytes.size() / 3));
  WriteData("empty.jpg", "");
  ASSERT_TRUE(QDir(data.path()).mkdir("folder.bmp"));
  for (const char* name : {"text.gif", "cut.bmp", "empty.jpg", "folder.bmp", "missing.gif"}) {
    WriteData("lang.ini", "[set]\nlang_select=2\n[english]\ntitle=T\nimage=" + QByteArray(name));
    auto frm = MakeMain();
    EXPECT_TRUE(frm->findChild<QLabel*>("Image3")->pixmap().isNull()) << name;
    // Start-up went on after the picture.
    EXPECT_EQ(frm->windowTitle(), "T") << name;
    // The frame head and the still pending first activation show start-up went on past the failed
    // picture.
    EXPECT_EQ(frm->State().FrameHead, 0xA5) << name;
    EXPECT_TRUE(frm->FirstActivationPending()) << name;
  }
}

// Unset and empty both mean the executable's folder; a relative value is made absolute against the
// current folder; the result ends in one slash.
TEST(DataDir, IsTheExecutablesFolderUnlessOverridden) {
  const QByteArray saved = qgetenv("VESTREL_DATA_DIR");
  qunsetenv("VESTREL_DATA_DIR");
  EXPECT_EQ(app::DataDir(), QCoreApplication::applicationDirPath() + "/");
  qputenv("VESTREL_DATA_DIR", "");
  EXPECT_EQ(app::DataDir(), QCoreApplication::applicationDirPath() + "/");
  qputenv("VESTREL_DATA_DIR", "some/relative");
  EXPECT_EQ(app::DataDir(), QDir::current().absoluteFilePath("some/relative") + "/");
  qputenv("VESTREL_DATA_DIR", "/data/folder/");
  EXPECT_EQ(app::DataDir(), "/data/folder/");
  // The variable is put back as it was, so later tests see the environment they started with.
  if (saved.isEmpty())
    qunsetenv("VESTREL_DATA_DIR");
  else
    qputenv("VESTREL_DATA_DIR", saved);
}

}  // namespace
}  // namespace vestrel::testing

// Outside the anonymous namespace, so LoadPicture is named in full.
TEST(LoadPicture, OnlyRegularFilesAreRead) {
  // A pipe would block the reader for good: it must be refused without being opened.
  const QString fifo = QDir::temp().filePath(
      QStringLiteral("vestrel-picture-fifo-%1").arg(QCoreApplication::applicationPid()));
  QFile::remove(fifo);
  // Owner read and write only; the test stops if the pipe cannot be made.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_TRUE(vestrel::app::LoadPicture(fifo, QSize(225, 60)).isNull());
  // A folder is not a regular file either and must give a null picture.
  EXPECT_TRUE(vestrel::app::LoadPicture(QDir::tempPath(), QSize(225, 60)).isNull());
  QFile::remove(fifo);
}
