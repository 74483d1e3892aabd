// The status line and the catalogue caption: a text too wide for its field is never cut at the
// field's edge. The field shows its beginning and its end with "…" between them, draws exactly
// that, keeps the whole text for whoever reads or copies it, and shows it whole as its tooltip.
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>

#include "app/ElidedText.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {
namespace {

using ReadableTextTest = AppTest;

// What a tooltip request over `field` brings up; empty when it brings up none. A marker tip is
// up before the request, so that a tip left from an earlier request cannot count.
QString ToolTipOver(QWidget* field) {
  const QString marker = QStringLiteral("marker");
  QToolTip::showText(field->mapToGlobal(QPoint(0, 0)), marker, field);
  const QPoint at = field->rect().center();
  QHelpEvent help(QEvent::ToolTip, at, field->mapToGlobal(at));
  QApplication::sendEvent(field, &help);
  const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return text == marker ? QString() : text;
}

// Whether `visible` is `full` with a middle part left out: a beginning and an end of it (each at
// least `least` characters) around "…".
bool IsBeginningAndEnd(const QString& visible, const QString& full, int least) {
  const qsizetype mark = visible.indexOf(QChar(0x2026));
  if (mark < least || visible.size() - mark - 1 < least) return false;
  const QString head = visible.left(mark);
  const QString tail = visible.mid(mark + 1);
  return full.startsWith(head) && full.endsWith(tail) && head.size() + tail.size() < full.size();
}

// The same texts drawn by Qt's own widget of that kind, to compare pixels with.
bool SamePixels(QWidget* field, QWidget* twin) {
  twin->setFont(field->font());
  twin->setPalette(field->palette());
  twin->setGeometry(field->geometry());
  twin->setEnabled(field->isEnabled());
  twin->show();
  const QImage drawn = field->grab().toImage();
  const QImage plain = twin->grab().toImage();
  twin->hide();
  return !drawn.isNull() && drawn == plain;
}

TEST_F(ReadableTextTest, TheStatusLineShowsTheBeginningAndTheEndAndTheWholeTextOnRequest) {
  const QString upgrading = QStringLiteral("Upgrading the ESC firmware(Version V2.20)...");
  struct Case {
    QString text;
    const char* mustShow;  // a part that stays visible
  } cases[] = {
      {"", ""},
      {"upgrade_succ", "upgrade_succ"},
      {upgrading, "V2.20)..."},
      {QString::fromUtf8("正在升级电调固件(Version V2.20)..."), "V2.20)..."},
      {"The firmware upgrade failed(The ESC did not acknowledge block 12 of section 2 after "
       "10 tries)",
       "tries)"},
      {QString(400, QLatin1Char('x')) + "END", "END"},
  };
  auto frm = MakeMain();
  frm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
  auto* line = frm->findChild<app::StatusLine*>(QStringLiteral("eMessage"));
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->size(), QSize(226, 22));  // the designed field, neither wider nor taller
  // The example really is too wide for the field.
  ASSERT_GT(line->fontMetrics().horizontalAdvance(upgrading), line->TextRoom().width());

  for (const Case& c : cases) {
    const std::string label = c.text.toStdString();
    frm->ShowStatus(c.text.toStdString(), StatusMode::Line);
    EXPECT_EQ(line->text(), c.text) << label;
    EXPECT_EQ(frm->Screen().StatusText(), c.text.toStdString()) << label;
    const QString visible = line->ShownText();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(visible), line->TextRoom().width()) << label;
    EXPECT_TRUE(visible.endsWith(QString::fromUtf8(c.mustShow)))
        << label << " shows " << visible.toStdString();
    const bool fits = line->fontMetrics().horizontalAdvance(c.text) <= line->TextRoom().width();
    EXPECT_EQ(line->Elided(), !fits) << label;
    if (fits) {
      EXPECT_EQ(visible, c.text) << label;
      EXPECT_TRUE(ToolTipOver(line).isEmpty()) << label;
    } else {
      EXPECT_TRUE(IsBeginningAndEnd(visible, c.text, 4))
          << label << " shows " << visible.toStdString();
      EXPECT_EQ(ToolTipOver(line), c.text) << label;
    }
    // What is drawn is what ShownText says: the same pixels as a plain field holding it.
    QLineEdit twin(line->parentWidget());
    twin.setReadOnly(true);
    twin.setFocusPolicy(Qt::NoFocus);
    twin.setText(visible);
    twin.setCursorPosition(0);
    EXPECT_TRUE(SamePixels(line, &twin)) << label;
    // Selecting and copying takes the whole text.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    line->selectAll();
    line->copy();
    line->deselect();
    EXPECT_EQ(QApplication::clipboard()->text(), c.text.isEmpty() ? "before" : c.text) << label;
  }
}

TEST_F(ReadableTextTest, TheCatalogueCaptionIsElidedAtTheWindowEdgeNotCut) {
  struct Case {
    QString caption;
    const char* mustShow;
  } cases[] = {
      {"Korvane Vestrel", "Korvane Vestrel"},
      {"Korvane Vestrel catalogue V9", "V9"},
      {"Korvane Vestrel catalogue V2026.12-beta-with-a-long-build-tag", "tag"},
      {QString::fromUtf8("Korvane Vestrel 固件库 V2026.12 测试版（很长的版本说明）"), "）"},
  };
  auto frm = MakeMain();
  frm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
  auto* caption = frm->findChild<app::ElidedLabel*>(QStringLiteral("lVersion"));
  ASSERT_NE(caption, nullptr);
  const QWidget* client = caption->parentWidget();
  for (const Case& c : cases) {
    const std::string label = c.caption.toStdString();
    frm->Screen().SetVersionCaption(c.caption.toStdString());
    EXPECT_EQ(caption->text(), c.caption) << label;
    EXPECT_EQ(frm->Screen().VersionCaption(), c.caption.toStdString()) << label;
    EXPECT_EQ(caption->pos(), QPoint(322, 288)) << label;
    // Never past the client area's edge.
    EXPECT_LE(caption->geometry().right(), client->width() - 1) << label;
    const QString visible = caption->ShownText();
    EXPECT_LE(caption->fontMetrics().horizontalAdvance(visible), caption->contentsRect().width())
        << label;
    EXPECT_TRUE(visible.endsWith(QString::fromUtf8(c.mustShow))) << label;
    const bool fits =
        caption->fontMetrics().horizontalAdvance(c.caption) <= client->width() - caption->x();
    EXPECT_EQ(caption->Elided(), !fits) << label;
    if (fits) {
      EXPECT_EQ(visible, c.caption) << label;
      EXPECT_TRUE(ToolTipOver(caption).isEmpty()) << label;
    } else {
      EXPECT_TRUE(IsBeginningAndEnd(visible, c.caption, 4))
          << label << " shows " << visible.toStdString();
      EXPECT_EQ(caption->width(), client->width() - caption->x()) << label;
      EXPECT_EQ(ToolTipOver(caption), c.caption) << label;
    }
    QLabel twin(caption->parentWidget());
    twin.setTextFormat(Qt::PlainText);
    twin.setAlignment(caption->alignment());
    twin.setText(visible);
    EXPECT_TRUE(SamePixels(caption, &twin)) << label;
  }
  // The last caption was elided: the test saw both branches.
  EXPECT_TRUE(caption->Elided());
}

}  // namespace
}  // namespace vestrel::testing
