// The About window: the product name and the catalogue version, with web and e-mail addresses in
// the text shown as links that open on a left click, and below them the program's own version.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

class QTextBrowser;

namespace Ui {
class TfrmAbout;
}

namespace vestrel::app {

// A web or e-mail address found in a text: its place in the text and the address it opens.
struct AddressSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  QUrl target;
};

// Finds the addresses in plain text the way a rich edit box detects them: "http://", "https://",
// "file://" and "mailto:" addresses, names starting with "www." (opened as http) and bare e-mail
// addresses (opened as mailto). Trailing punctuation does not belong to an address.
QList<AddressSpan> FindAddresses(const QString& text);

}  // namespace vestrel::app

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* owner);
  ~TfrmAbout() override;

  // Replaces the text of RichEdit1; the addresses in it become links.
  void SetText(const QString& text);
  QString Text() const;
  QTextBrowser* RichEdit1() const;
  // The line under the text that names the program's own version.
  void SetToolVersionText(const QString& text);
  QString ToolVersionText() const;

 private:
  void LinkClicked(const QUrl& url);
  std::unique_ptr<Ui::TfrmAbout> ui;
};
