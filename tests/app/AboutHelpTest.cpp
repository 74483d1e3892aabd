// The About window and its links, the online manual and the local help pages. Nothing is really
// opened: the address opener is replaced by a recorder.
#include <QDir>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include "app/About.h"
#include "app/Browser.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {
namespace {

class AboutHelpTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    previousOpener_ = app::SetAddressOpener([this](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    app::SetAddressOpener(previousOpener_);
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Korvane", "vestrel").clear();
    AppTest::TearDown();
  }

  std::vector<QUrl> opened;

 private:
  app::AddressOpener previousOpener_;
};

// Clicks the middle of the character at `position` of the About text.
void ClickAt(QTextBrowser* view, int position, Qt::MouseButton button) {
  QTextCursor cursor(view->document());
  cursor.setPosition(position);
  const QRect caret = view->cursorRect(cursor);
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
  for (const Case& c : cases) {
    WriteData("lang.ini", c.langIni);
    auto frm = MakeMain();
    frm->State().DbVersion = c.dbVersion;
    shown.clear();
    frm->About1Click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].className, "TfrmAbout");
    EXPECT_EQ(shown[0].caption, "About...");
    EXPECT_EQ(shown[0].text, QString::fromUtf8(c.expected)) << c.langIni << "|" << c.dbVersion;
  }
}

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
    about.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&about));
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
  app::SetAddressOpener(previous);
}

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
  settings.sync();
  frm->Help2Click();
  EXPECT_EQ(opened.size(), 2u);
}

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
    qputenv("VESTREL_DATA_DIR", dir.toLocal8Bit());
    for (const QString& page : QString(c.files).split(' ', Qt::SkipEmptyParts)) {
      QFile file(dir + "/" + page);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile lang(dir + "/lang.ini");
    ASSERT_TRUE(lang.open(QIODevice::WriteOnly));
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
    EXPECT_EQ(frm->LastHelpPath(), opened[0].toString(QUrl::FullyEncoded).toStdString());
    EXPECT_TRUE(QString::fromStdString(frm->LastHelpPath())
                    .endsWith(QString("%1#%2").arg(c.page).arg(c.tag)))
        << frm->LastHelpPath();
  }
}

}  // namespace
}  // namespace vestrel::testing
