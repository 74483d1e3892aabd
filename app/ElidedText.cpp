#include "app/ElidedText.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>
#include <algorithm>

namespace vestrel::app {

namespace {

// The whole text as the tooltip of an elided field; no tooltip while everything shows.
bool ShowWholeText(QWidget& field, QEvent* event, bool elided, const QString& text) {
  auto* help = static_cast<QHelpEvent*>(event);
  if (elided) {
    QToolTip::showText(help->globalPos(), text, &field);
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

}  // namespace

QString ElidedToWidth(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  // A status text ends in what it is about, in brackets: "Upgrading firmware(Version V3.10)...",
  // "The firmware upgrade failed(USB Error)". The fixed words before it give way first.
  const qsizetype open = text.lastIndexOf(QLatin1Char('('));
  if (open > 0) {
    const QString tail = text.mid(open);
    const int room = width - metrics.horizontalAdvance(tail);
    // At least the first four characters stay, so the text is still recognised.
    if (room >= metrics.horizontalAdvance(text.left(std::min<qsizetype>(open, 4)) + QChar(0x2026)))
      return metrics.elidedText(text.left(open), Qt::ElideRight, room) + tail;
  }
  return metrics.elidedText(text, Qt::ElideMiddle, width);
}

// --- StatusLine -------------------------------------------------------------------------------

QRect StatusLine::TextRoom() const {
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
  // QLineEdit keeps 2 pixels left and right of its text.
  return contents.marginsRemoved(textMargins()).adjusted(2, 0, -2, 0);
}

bool StatusLine::Elided() const {
  return fontMetrics().horizontalAdvance(text()) > TextRoom().width();
}

QString StatusLine::ShownText() const {
  return ElidedToWidth(text(), fontMetrics(), TextRoom().width());
}

void StatusLine::paintEvent(QPaintEvent* event) {
  // What fits, and a selection the user is making, are drawn by the field itself.
  if (!Elided() || hasSelectedText()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
  // The line where QLineEdit puts its own: centred in the field, on the font's baseline.
  const QRect room = TextRoom();
  const QString shown = ShownText();
  const QFontMetrics metrics = fontMetrics();
  const int height = std::max(metrics.boundingRect(shown).height(), metrics.height());
  const int top = room.y() + (room.height() - height + 1) / 2;
  painter.setClipRect(room.adjusted(-2, 0, 2, 0));
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QPoint(room.x(), top + metrics.ascent()), shown);
}

bool StatusLine::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return ShowWholeText(*this, event, Elided(), text());
  return QLineEdit::event(event);
}

// --- ElidedLabel ------------------------------------------------------------------------------

bool ElidedLabel::Elided() const {
  return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QString ElidedLabel::ShownText() const {
  return ElidedToWidth(text(), fontMetrics(), contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  if (!Elided()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(),
                        QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), ShownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return ShowWholeText(*this, event, Elided(), text());
  return QLabel::event(event);
}

}  // namespace vestrel::app
