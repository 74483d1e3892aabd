// The About window and its links, the online manual and the local help pages. Nothing is really
// opened: the address opener is replaced by a recorder.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include "app/About.h"
#include "app/Browser.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {
namespace {

// Replaces the process-wide address opener with a recorder in SetUp and restores the previous
// opener in TearDown, so no test starts a browser and each test sees only the addresses it opened
// itself.
class AboutHelpTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The recorder always reports success; tests that need a failing opener install their own on
    // top of it.
    previousOpener_ = app::SetAddressOpener([this](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    app::SetAddressOpener(previousOpener_);
    // Clears the user-scope settings the Help tests write, so a manual address set by one test
    // cannot leak into the next.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Korvane", "vestrel").clear();
    AppTest::TearDown();
  }

  // Every URL handed to the opener since SetUp, in call order.
  std::vector<QUrl> opened;

 private:
  app::AddressOpener previousOpener_;
};

// Clicks the middle of the character at `position` of the About text.
void ClickAt(QTextBrowser* view, int position, Qt::MouseButton button) {
  QTextCursor cursor(view->document());
  cursor.setPosition(position);
  const QRect caret = view->cursorRect(cursor);
  // cursorRect is the caret at the left edge of the character; moving 3 pixels right puts the
  // click inside the glyph rather than on its border with the previous one.
  QTest::mouseClick(view->viewport(), button, {}, caret.center() + QPoint(3, 0));
}

TEST_F(AboutHelpTest, AboutText) {
  struct Case {
    const char* langIni;
    const char* dbVersion;
    const char* expected;
  } cases[] = {
      // No catalogue version: the fixed text, whatever the language file says.
      {"", "", "Korvane  Vestrel \n\nVersion 1.01"},
      {"[english]\nlversion_about=Mine V\n", "", "Korvane  Vestrel \n\nVersion 1.01"},
      // With a version: the language text (or its default) immediately followed by it.
      {"", "2.3", "Korvane  Vestrel \n\nVersion2.3"},
      {"[english]\nlversion_about=Catalogue V\n", "2.3", "Catalogue V2.3"},
      {"[set]\nlang_select=1\n[english]\nlversion_about=E\n", "2.3",
       "Korvane  Vestrel \n\nVersion2.3"},
  };
  // lang.ini is written before MakeMain so that each new window reads that case's language file.
  for (const Case& c : cases) {
    WriteData("lang.ini", c.langIni);
    auto frm = MakeMain();
    // DbVersion is set after the window exists and before the click, so the test relies on
    // About1Click building its text from the state at click time.
    frm->State().DbVersion = c.dbVersion;
    // Cleared after MakeMain so that only the dialogs opened by the click are counted.
    shown.clear();
    frm->About1Click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].className, "TfrmAbout");
    EXPECT_EQ(shown[0].caption, "About...");
    EXPECT_EQ(shown[0].text, QString::fromUtf8(c.expected)) << c.langIni << "|" << c.dbVersion;
  }
}

// The version the project declares in its top CMakeLists.txt.
QString ProjectVersion() {
  // VESTREL_SOURCE_DIR expands to a string literal joined to the file name; an unreadable file
  // gives an empty version, which the test's ASSERT rejects.
  QFile lists(QStringLiteral(VESTREL_SOURCE_DIR "/CMakeLists.txt"));
  if (!lists.open(QIODevice::ReadOnly)) return {};
  // Static, so the pattern is compiled once; it captures the three dot-separated numbers after the
  // project name and VERSION in the project() call.
  static const QRegularExpression project(
      QStringLiteral(R"(project\(\s*vestrel\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+))"));
  return project.match(QString::fromUtf8(lists.readAll())).captured(1);
}

// The program version sits on a line of its own below the About text; about_tool_version replaces
// the default wording, and its %1 becomes the project version.
TEST_F(AboutHelpTest, AboutNamesTheProgramVersionTheProjectDeclares) {
  const QString version = ProjectVersion();
  ASSERT_FALSE(version.isEmpty()) << "no project version in CMakeLists.txt";
  struct Case {
    const char* langIni;
    const char* dbVersion;
    QString line;      // the version line
    const char* text;  // the text above it stays as it always was
  } cases[] = {
      {"", "", "Program version " + version, "Korvane  Vestrel \n\nVersion 1.01"},
      {"", "2.3", "Program version " + version, "Korvane  Vestrel \n\nVersion2.3"},
      {"[english]\nabout_tool_version=Tool %1 (build)\n", "2.3", "Tool " + version + " (build)",
       "Korvane  Vestrel \n\nVersion2.3"},
      {"[set]\nlang_select=1\n[chinese]\nabout_tool_version=程序版本 %1\nlversion_about=固件库 V\n",
       "2.3", QString::fromUtf8("程序版本 ") + version, "固件库 V2.3"},
  };
  for (const Case& c : cases) {
    WriteData("lang.ini", c.langIni);
    auto frm = MakeMain();
    frm->State().DbVersion = c.dbVersion;
    QString line;
    // The dialog About1Click shows is handed to `answer`, which inspects it while it is open; the
    // int it returns serves as the dialog result.
    answer = [&](QDialog& dialog) {
      auto& about = static_cast<TfrmAbout&>(dialog);
      line = about.ToolVersionText();
      // The line is whole within the window, between the text and the OK button, and its
      // text fits its width.
      auto* label = about.findChild<QLabel*>(QStringLiteral("lToolVersion"));
      auto* ok = about.findChild<QPushButton*>(QStringLiteral("Button1"));
      EXPECT_TRUE(label && ok);
      // Without both widgets the geometry checks below would dereference null, so the lambda
      // returns after the failed expectation.
      if (!label || !ok) return static_cast<int>(QDialog::Accepted);
      // The dialog has a fixed 250x135 size; the label must fit inside it without overlapping the
      // text view above or the OK button below.
      EXPECT_EQ(about.size(), QSize(250, 135));
      EXPECT_TRUE(QRect(QPoint(0, 0), about.size()).contains(label->geometry()));
      EXPECT_FALSE(label->geometry().intersects(about.RichEdit1()->geometry()));
      EXPECT_FALSE(label->geometry().intersects(ok->geometry()));
      // Compares the rendered width of the line with the label's content width, so a translation
      // too long to show in full fails here.
      EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
          << line.toStdString();
      return static_cast<int>(QDialog::Accepted);
    };
    shown.clear();
    frm->About1Click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QString::fromUtf8(c.text)) << c.langIni;
    EXPECT_EQ(line, c.line) << c.langIni;
  }
}

// Neither a right click on the address nor a left click on plain text may open anything; only the
// last left click on the address reaches the recorder.
TEST_F(AboutHelpTest, AboutWindowOpensItsLinksOnALeftClickOnly) {
  WriteData("lang.ini", "[english]\nlversion_about=Korvane Vestrel, see www.korvane.com, V\n");
  auto frm = MakeMain();
  frm->State().DbVersion = "4.0";
  answer = [this](QDialog& dialog) {
    auto& about = static_cast<TfrmAbout&>(dialog);
    EXPECT_EQ(about.size(), QSize(250, 135));
    QTextBrowser* view = about.RichEdit1();
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    // Shown and exposed so that cursorRect and the simulated clicks work on real geometry.
    about.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&about));
    // Where the address starts in the dialog's text; +2 lands two characters inside it.
    const int link = static_cast<int>(about.Text().indexOf("www.korvane.com"));
    ClickAt(view, link + 2, Qt::RightButton);
    EXPECT_TRUE(opened.empty());
    ClickAt(view, 2, Qt::LeftButton);  // plain text
    EXPECT_TRUE(opened.empty());
    ClickAt(view, link + 2, Qt::LeftButton);
    return static_cast<int>(QDialog::Accepted);
  };
  frm->About1Click();
  ASSERT_EQ(opened.size(), 1u);
  // An address that begins with www and has no scheme is opened as http.
  EXPECT_EQ(opened[0], QUrl("http://www.korvane.com"));
}

TEST(AboutAddresses, AreFoundLikeARichEditDetectsThem) {
  struct Case {
    QString text;
    QStringList found;  // the linked text
    QStringList targets;
  } cases[] = {
      {"Korvane  Vestrel \n\nVersion2.3", {}, {}},
      {"see https://korvane.com/esc?x=1.",
       {"https://korvane.com/esc?x=1"},
       {"https://korvane.com/esc?x=1"}},
      {"www.korvane.com, mail support@korvane.com!",
       {"www.korvane.com", "support@korvane.com"},
       {"http://www.korvane.com", "mailto:support@korvane.com"}},
      {"(http://a.example/b) mailto:x@y.org",
       {"http://a.example/b", "mailto:x@y.org"},
       {"http://a.example/b", "mailto:x@y.org"}},
      {"http:// and www. alone, user@host", {}, {}},
  };
  for (const Case& c : cases) {
    QStringList found, targets;
    for (const app::AddressSpan& span : app::FindAddresses(c.text)) {
      found << c.text.mid(span.start, span.length);
      targets << span.target.toString();
    }
    EXPECT_EQ(found, c.found) << c.text.toStdString();
    EXPECT_EQ(targets, c.targets) << c.text.toStdString();
  }
}

// OpenAddress hands only http, https, mailto and file URLs to the opener, matching the scheme
// regardless of case; anything else, including an empty URL, a bare path or a program name,
// returns false without reaching the opener.
TEST(AddressOpener, OpensOnlyWebMailAndFileAddresses) {
  std::vector<QUrl> opened;
  const auto previous = app::SetAddressOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  struct Case {
    const char* address;
    bool opens;
  } cases[] = {
      {"http://www.korvane.com", true},
      {"HTTPS://korvane.com/m.html", true},
      {"mailto:support@korvane.com", true},
      {"file:///tmp/help.htm#3", true},
      {"javascript:alert(1)", false},
      {"ftp://korvane.com/fw", false},
      {"iexplore.exe", false},
      {"/usr/bin/xterm", false},
      {"", false},
      {"smb://host/share", false},
  };
  for (const Case& c : cases) {
    opened.clear();
    EXPECT_EQ(app::OpenAddress(QUrl(c.address)), c.opens) << c.address;
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.address;
  }
  // Restored by hand, because this plain TEST has no fixture TearDown.
  app::SetAddressOpener(previous);
}

// The first click opens the built-in manual address; after the help/manual_url setting is synced,
// the same window opens the new value, so the setting is read on each click.
TEST_F(AboutHelpTest, HelpOpensTheOnlineManualFromTheSetting) {
  auto frm = MakeMain();
  frm->Help2Click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].scheme(), "https");
  EXPECT_EQ(opened[0], QUrl(TfrmMain::ManualAddress()));

  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Korvane", "vestrel");
  settings.setValue("help/manual_url", "https://manuals.example.org/vestrel.html");
  settings.sync();
  frm->Help2Click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], QUrl("https://manuals.example.org/vestrel.html"));

  // A setting that names a program rather than an address opens nothing.
  settings.setValue("help/manual_url", "/usr/bin/xterm -e sh");
  // A value that is not an address with an allowed scheme is dropped, so the count stays at 2.
  settings.sync();
  frm->Help2Click();
  EXPECT_EQ(opened.size(), 2u);
}

// The opener's return value decides what follows: true shows nothing, while false shows a message
// with the address in selectable text, whose Copy button puts the address on the clipboard.
TEST_F(AboutHelpTest, HelpWithoutABrowserSaysSoAndGivesTheAddressToCopy) {
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Korvane", "vestrel");
  settings.setValue("help/manual_url", "https://manuals.example.org/vestrel.html");
  settings.sync();
  const QString address = QStringLiteral("https://manuals.example.org/vestrel.html");
  struct Case {
    const char* langIni;
    bool browser;         // whether the opener takes the address
    const char* click;    // the button pressed in the message
    const char* message;  // its text before the address; nullptr: no message
    bool copied;
  } cases[] = {
      {"", true, nullptr, nullptr, false},
      {"", false, "&OK", "The manual could not be opened in a web browser. Its address is:", false},
      {"", false, "&Copy address",
       "The manual could not be opened in a web browser. Its address is:", true},
      {"[set]\nlang_select=1\n[chinese]\nhelp_no_browser=无浏览器：\n"
       "help_copy_address=复制(&C)\n",
       false, "复制(&C)", "无浏览器：", true},
  };
  for (const Case& c : cases) {
    WriteData("lang.ini", c.langIni);
    auto frm = MakeMain();
    // Installed per case after MakeMain, so the lambda answers with this case's `browser` flag;
    // TearDown restores the opener saved in SetUp.
    app::SetAddressOpener([&](const QUrl& url) {
      opened.push_back(url);
      return c.browser;
    });
    // A known clipboard value shows whether Copy replaced it or OK left it alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    bool selectable = false;
    answer = [&](QDialog& dialog) {
      auto& box = static_cast<QMessageBox&>(dialog);
      selectable = box.textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
      for (QAbstractButton* button : box.buttons())
        if (button->text().remove('&') == QString::fromUtf8(c.click).remove('&')) button->click();
      EXPECT_NE(box.clickedButton(), nullptr) << c.click;
      return static_cast<int>(QDialog::Accepted);
    };
    shown.clear();
    opened.clear();
    frm->Help2Click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(address));
    if (!c.message) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u) << c.langIni;
    EXPECT_EQ(shown[0].className, "QMessageBox");
    EXPECT_EQ(shown[0].caption, frm->windowTitle());
    // Message text: the lead-in (translated when a language is chosen), a blank line, then the
    // address.
    EXPECT_EQ(shown[0].text, QString::fromUtf8(c.message) + "\n\n" + address);
    EXPECT_TRUE(selectable);
    EXPECT_EQ(QApplication::clipboard()->text(), c.copied ? address : QStringLiteral("before"))
        << c.click;
  }
}

TEST_F(AboutHelpTest, HelpWhenTheDesktopCannotOpenTheAddressShowsIt) {
  // The desktop's own opener (no replacement) with nothing it could start a browser with.
  app::SetAddressOpener({});
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  const QByteArray path = qgetenv("PATH");
  const QByteArray browser = qgetenv("BROWSER");
  // An empty temporary folder as PATH, with BROWSER unset, leaves that opener no program to start.
  qputenv("PATH", empty.path().toLocal8Bit());
  qunsetenv("BROWSER");
  auto frm = MakeMain();
  frm->Help2Click();
  // The environment is restored before the assertions, since a failing ASSERT returns from the
  // test at once.
  qputenv("PATH", path);
  if (!browser.isNull()) qputenv("BROWSER", browser);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].className, "QMessageBox");
  EXPECT_TRUE(shown[0].text.endsWith("\n\n" + TfrmMain::ManualAddress()))
      << shown[0].text.toStdString();
}

// lang_select picks the page: 1 gives help_gb.htm, while 2 or an empty value gives help.htm; any
// other value, or a missing page, opens nothing. The tag becomes the URL fragment.
TEST_F(AboutHelpTest, ItemHelpOpensTheLocalPageOfTheLanguageAtTheTag) {
  struct Case {
    const char* select;
    const char* files;  // pages present, separated by blanks
    int tag;
    const char* page;  // expected page, nullptr: nothing opened
  } cases[] = {
      {"1", "help_gb.htm help.htm", 0, "help_gb.htm"},
      {"2", "help_gb.htm help.htm", 12, "help.htm"},
      {"", "help.htm", 7, "help.htm"},  // no lang.ini value: 2
      {"2", "help_gb.htm", 1, nullptr},
      {"1", "help.htm", 1, nullptr},
      {"3", "help_gb.htm help.htm", 1, nullptr},
      {"0", "help_gb.htm help.htm", 1, nullptr},
  };
  for (const Case& c : cases) {
    // A data folder with a blank in its name: the address must still lead back to the file.
    QTemporaryDir parent;
    const QString dir = parent.filePath("help pages");
    ASSERT_TRUE(QDir().mkpath(dir));
    // VESTREL_DATA_DIR points the window at this folder for lang.ini and the help pages.
    qputenv("VESTREL_DATA_DIR", dir.toLocal8Bit());
    for (const QString& page : QString(c.files).split(' ', Qt::SkipEmptyParts)) {
      QFile file(dir + "/" + page);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile lang(dir + "/lang.ini");
    ASSERT_TRUE(lang.open(QIODevice::WriteOnly));
    // Only the [set] section is written; an empty c.select gives "lang_select=" with no value.
    lang.write("[set]\nlang_select=" + QByteArray(c.select) + "\n");
    lang.close();

    auto frm = MakeMain();
    opened.clear();
    frm->ItemHelpClick(c.tag);
    const std::string label = std::string(c.select) + " " + c.files;
    if (!c.page) {
      EXPECT_TRUE(opened.empty()) << label;
      continue;
    }
    ASSERT_EQ(opened.size(), 1u) << label;
    EXPECT_TRUE(opened[0].isLocalFile()) << label;
    EXPECT_EQ(opened[0].toLocalFile(), dir + "/" + c.page) << label;
    EXPECT_EQ(opened[0].fragment(), QString::number(c.tag)) << label;
    // LastHelpPath holds the fully encoded URL, so the blank in the folder name appears encoded
    // there, while toLocalFile above decodes it.
    EXPECT_EQ(frm->LastHelpPath(), opened[0].toString(QUrl::FullyEncoded).toStdString());
    EXPECT_TRUE(QString::fromStdString(frm->LastHelpPath())
                    .endsWith(QString("%1#%2").arg(c.page).arg(c.tag)))
        << frm->LastHelpPath();
  }
}

}  // namespace
}  // namespace vestrel::testing
