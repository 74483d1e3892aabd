// The small coloured lamps of the main window (Shape1 "Speed Controller", Shape2 "Busy"): a
// rectangle filled with its colour and framed in black.
#pragma once

#include <QColor>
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
  // Sets the fill colour (0xBBGGRR); the lamp shows it as soon as the window handles events.
  void SetColour(uint32_t bbggrr);

 signals:
  // The lamp took another colour (at once, before it is painted).
  void ColourChanged(uint32_t bbggrr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint32_t colour_ = vestrel::Colour::DesignGreen;
};

}  // namespace vestrel::app
