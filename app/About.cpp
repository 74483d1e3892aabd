/*
 * Builds the About window and turns the web and e-mail addresses in its text into links.
 * FindAddresses scans plain text with one pattern and returns each address's position, shown
 * length and the address to open. SetText rebuilds the browser's document from those spans,
 * writing plain runs between link runs. A clicked link goes to OpenAddress, which only opens http,
 * https, mailto and file addresses.
 */
#include "app/About.h"

#include "app/Info.h"

#include <QPalette>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "app/Browser.h"
#include "ui_About.h"

namespace vestrel::app {

QList<AddressSpan> FindAddresses(const QString& text) {
  static const QRegularExpression address(
      QStringLiteral(R"((?:https?://|file://|mailto:|www\.)[^\s<>"]+|)"
                     R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})"),
      QRegularExpression::CaseInsensitiveOption);
  static const QString trailing = QStringLiteral(".,;:!?)]}'");
  QList<AddressSpan> spans;
  for (auto it = address.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QString found = match.captured(0);
    while (!found.isEmpty() && trailing.contains(found.back()))
      found.chop(1);
    const QString lower = found.toLower();
    QString href = found;
    if (lower.startsWith(QLatin1String("www.")))
      href = QStringLiteral("http://") + found;
    else if (!lower.contains(QLatin1String("://")) && !lower.startsWith(QLatin1String("mailto:")))
      href = QStringLiteral("mailto:") + found;
    // "www." or "http://" alone is no address.
    if (lower == QLatin1String("www.") || lower.endsWith(QLatin1String("://")) ||
        lower == QLatin1String("mailto:"))
      continue;
    // The start comes from the match, but the length is taken after trimming, so SetText writes
    // the chopped characters as plain text.
    spans.append({match.capturedStart(0), found.size(), QUrl(href, QUrl::TolerantMode)});
  }
  return spans;
}

}  // namespace vestrel::app

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TfrmAbout>()) {
  ui->setupUi(this);
  vestrel::app::SetUpFixedDialog(*this);
  // The text sits on the window's own colour, like a label.
  QPalette palette = ui->RichEdit1->palette();
  // Base is the colour the text area fills with, so copying Button onto it makes the box blend
  // into the dialog.
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  ui->RichEdit1->setPalette(palette);
  connect(ui->RichEdit1, &QTextBrowser::anchorClicked, this, &TfrmAbout::LinkClicked);
  // Rebuilds the designed text so that its addresses become links.
  SetText(ui->RichEdit1->toPlainText());
}

// Defined here because std::unique_ptr needs Ui::TfrmAbout complete when it is destroyed.
TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::SetText(const QString& text) {
  QTextDocument* document = ui->RichEdit1->document();
  document->clear();
  QTextCursor cursor(document);
  const QTextCharFormat plain;
  // The end of the text already written. The spans arrive in ascending order without overlap, so
  // each gap is text[done, span.start).
  qsizetype done = 0;
  for (const vestrel::app::AddressSpan& span : vestrel::app::FindAddresses(text)) {
    cursor.insertText(text.mid(done, span.start - done), plain);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(span.target.toString());
    // Uses the dialog's palette, not RichEdit1's, whose Base was changed.
    link.setForeground(palette().color(QPalette::Link));
    link.setFontUnderline(true);
    cursor.insertText(text.mid(span.start, span.length), link);
    done = span.start + span.length;
  }
  cursor.insertText(text.mid(done), plain);
}

QString TfrmAbout::Text() const {
  return ui->RichEdit1->toPlainText();
}

QTextBrowser* TfrmAbout::RichEdit1() const {
  return ui->RichEdit1;
}

void TfrmAbout::SetToolVersionText(const QString& text) {
  ui->lToolVersion->setText(text);
}

QString TfrmAbout::ToolVersionText() const {
  return ui->lToolVersion->text();
}

void TfrmAbout::LinkClicked(const QUrl& url) {
  // The browser keeps its place: nothing in the About window navigates.
  vestrel::app::OpenAddress(url);
}
