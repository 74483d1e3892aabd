#include "app/LampShape.h"

#include <QPainter>
#include <QPointer>

namespace vestrel::app {

QColor ColourToQColor(uint32_t bbggrr) {
  return QColor(static_cast<int>(bbggrr & 0xFF), static_cast<int>((bbggrr >> 8) & 0xFF),
                static_cast<int>((bbggrr >> 16) & 0xFF));
}

LampShape::LampShape(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void LampShape::MarkForPaint(uint32_t colour) {
  shown_ = colour;
  otherSinceShown_.reset();
  update();
  if (clock_ != nullptr) markedAtMs_ = clock_->TickMs();
}

void LampShape::StartLatest(uint32_t delayMs) {
  latestDue_ = true;
  const uint64_t generation = ++latestGeneration_;
  QPointer<LampShape> self(this);
  clock_->Post(
      [self, generation] {
        if (!self || !self->latestDue_ || self->latestGeneration_ != generation) return;
        self->latestDue_ = false;
        if (self->colour_ != self->shown_) self->MarkForPaint(self->colour_);
      },
      delayMs);
}

void LampShape::SetColour(uint32_t bbggrr) {
  const bool changed = bbggrr != colour_;
  colour_ = bbggrr;
  if (colour_ != shown_) otherSinceShown_ = colour_;
  // Painted with the next events handled, that is within the wait that follows every change the
  // link makes: a synchronous repaint (a round trip to the display server) would add its time to
  // every block of a transfer. A change within the paint interval of the last paint is left to
  // a later change, which comes within milliseconds while a transfer runs. The timer paints the
  // lamp's own colour when no later change did so first and it is not the colour shown. Started
  // by the first change to another colour than the one shown, it is due more than an interval
  // after the last paint; started by a paint in another colour than the lamp's own, two
  // intervals after it. Either way, while the changes go on, the next change paints before it
  // fires and stops it. A lamp toggled a hundred times a second wakes nothing on its own, and its
  // timer is started and stopped once per paint, not at every change.
  if (clock_ == nullptr) {
    MarkForPaint(colour_);
  } else if (!markedAtMs_ ||
             ElapsedMs(*clock_, *markedAtMs_) >= static_cast<uint32_t>(kPaintIntervalMs)) {
    // Another colour than the last paint's if the lamp took one since, so that it blinks.
    MarkForPaint(colour_ != shown_ ? colour_ : otherSinceShown_.value_or(colour_));
    StopLatest();
    if (colour_ != shown_) StartLatest(2 * kPaintIntervalMs);
  } else if (colour_ != shown_ && !latestDue_) {
    StartLatest(kPaintIntervalMs);
  }
  if (changed) emit ColourChanged(bbggrr);
}

void LampShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(ColourToQColor(shown_));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vestrel::app
