// The small coloured lamps of the main window (Shape1 "Speed Controller", Shape2 "Busy"): a
// rectangle filled with its colour and framed in black.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "core/Clock.h"
#include "core/State.h"

namespace vestrel::app {

// A 0xBBGGRR colour value (red in the low byte) as a QColor.
QColor ColourToQColor(uint32_t bbggrr);

class LampShape : public QWidget {
  Q_OBJECT
 public:
  explicit LampShape(QWidget* parent = nullptr);

  // The time the paint interval below is measured in: the window's clock, so that on virtual time
  // the lamp's pace is virtual too. Without a clock every change is painted with the next events.
  void SetClock(Clock& clock) { clock_ = &clock; }

  uint32_t Colour() const { return colour_; }
  // The colour the lamp is painted in: its colour, or while it changes faster than it is painted,
  // one it took since its last paint (see below).
  uint32_t ShownColour() const { return shown_; }
  // Sets the fill colour (0xBBGGRR). The lamp shows it as soon as the window handles events, or,
  // when it was painted less than kPaintIntervalMs ago, with a later change once that interval is
  // over, or, when none follows, at most 2 x kPaintIntervalMs after this change.
  void SetColour(uint32_t bbggrr);

  // The Busy lamp changes at every block of a transfer, about 100 times a second, faster than a
  // screen shows; each paint is a round trip to the display server and a wake-up of its event
  // thread. A lamp changing that fast is painted 5 times a second (it blinks at 2.5 Hz, the pace
  // of a drive's activity light), and in its last colour at most 2 x kPaintIntervalMs after the
  // changes stop; a lamp that changes now and then is painted at once. While it changes, each
  // paint shows another colour than the one before whenever the lamp took another since: a lamp
  // toggled an even number of times between two paints (twenty blocks of 10 ms in 200 ms) would
  // otherwise be painted in the same colour every time and look steady instead of blinking.
  static constexpr int kPaintIntervalMs = 200;

 signals:
  // The lamp took another colour (at once, before it is painted).
  void ColourChanged(uint32_t bbggrr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Asks for a paint in `colour`.
  void MarkForPaint(uint32_t colour);

  uint32_t colour_ = vestrel::Colour::DesignGreen;
  uint32_t shown_ = vestrel::Colour::DesignGreen;  // painted at the next paint
  // The latest colour other than shown_ that the lamp took since shown_ was chosen.
  std::optional<uint32_t> otherSinceShown_;
  // Paints a change left pending when no later change does: posted on the clock, and void once
  // another is posted or the pending change was painted (latestDue_ names the one that counts).
  void StartLatest(uint32_t delayMs);
  void StopLatest() { latestDue_ = false; }

  Clock* clock_ = nullptr;
  std::optional<uint32_t> markedAtMs_;  // when the last paint was asked for
  bool latestDue_ = false;
  uint64_t latestGeneration_ = 0;
};

}  // namespace vestrel::app
