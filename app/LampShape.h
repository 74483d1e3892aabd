// The small coloured lamps of the main window (Shape1 "Speed Controller", Shape2 "Busy"): a
// rectangle filled with its colour and framed in black.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "core/State.h"

namespace vestrel::app {

// A 0xBBGGRR colour value (red in the low byte) as a QColor.
QColor ColourToQColor(uint32_t bbggrr);

class LampShape : public QWidget {
  Q_OBJECT
 public:
  explicit LampShape(QWidget* parent = nullptr);

  uint32_t Colour() const { return colour_; }
  // Sets the fill colour (0xBBGGRR). The lamp shows it as soon as the window handles events, or,
  // when it was painted less than kPaintIntervalMs ago, with a later change once that interval is
  // over, or at most kPaintIntervalMs after the first change left unpainted when none follows.
  void SetColour(uint32_t bbggrr);

  // The Busy lamp changes at every block of a transfer, about 100 times a second, faster than a
  // screen shows; each paint is a round trip to the display server and a wake-up of its event
  // thread. A lamp changing that fast is painted 10 times a second, each time in the colour it has
  // then (it still blinks), and in its last colour at most kPaintIntervalMs after the changes
  // stop; a lamp that changes now and then is painted at once.
  static constexpr int kPaintIntervalMs = 100;

 signals:
  // The lamp took another colour (at once, before it is painted).
  void ColourChanged(uint32_t bbggrr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void MarkForPaint();

  uint32_t colour_ = vestrel::Colour::DesignGreen;
  QElapsedTimer sinceMarked_;  // since the last paint was asked for
  QTimer latest_;              // paints a change left pending when no later change does
  bool paintPending_ = false;
};

}  // namespace vestrel::app
