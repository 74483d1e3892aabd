#include "app/LampShape.h"

#include <QPainter>

namespace vestrel::app {

QColor ColourToQColor(uint32_t bbggrr) {
  return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                static_cast<int>((bbggrr >> 16) & 0xFF));
}

LampShape::LampShape(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  paintInterval_.setSingleShot(true);
  paintInterval_.setInterval(kPaintIntervalMs);
  connect(&paintInterval_, &QTimer::timeout, this, [this] {
    if (!paintPending_) return;
    paintPending_ = false;
    update();
    paintInterval_.start();
  });
}

void LampShape::SetColour(uint32_t bbggrr) {
  const bool changed = bbggrr != colour_;
  colour_ = bbggrr;
  // Painted with the next events handled, that is within the wait that follows every change the
  // link makes: a synchronous repaint (a round trip to the display server) would add its time to
  // every block of a transfer. Within the paint interval the paint waits for its end.
  if (paintInterval_.isActive()) {
    paintPending_ = true;
  } else {
    update();
    paintInterval_.start();
  }
  if (changed) emit ColourChanged(bbggrr);
}

void LampShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(ColourToQColor(colour_));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vestrel::app
