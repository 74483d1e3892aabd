// Fields whose whole text can always be read. A text wider than its field is drawn with its
// beginning and its end and "…" between them (the end of a status or catalogue text carries the
// version, the reason or the number a user looks for), never cut at the field's edge; the whole
// text is the field's tooltip then. text() stays the whole text, so whatever reads the field back
// (and copying from it) gets every character.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>

class QFontMetrics;

namespace vestrel::app {

// `text` as it fits into `width` pixels drawn with `metrics`: the text itself when it fits; else,
// when it ends in a part in brackets (the version, the reason) that fits with a little of the
// words before it, those words cut short with "…" and the bracketed part whole; else its
// beginning and end with "…" between them.
QString ElidedToWidth(const QString& text, const QFontMetrics& metrics, int width);

// The status line: a read-only one-line field.
class StatusLine : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
  // What the field shows of text().
  QString ShownText() const;
  // Whether text() is wider than the field, so that ShownText() leaves a part out.
  bool Elided() const;
  // The room the text is drawn in, inside the frame and the field's margins.
  QRect TextRoom() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

// A one-line label (the catalogue version caption).
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  QString ShownText() const;
  bool Elided() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace vestrel::app
