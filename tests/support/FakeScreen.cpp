/*
 * Records what the operations show, keeping each latest value with its history, and answers yes/no
 * questions from a queue.
 */
#include "tests/support/FakeScreen.h"

namespace vestrel::testing {

void FakeScreen::SetLampColour(Lamp lamp, uint32_t colour) {
  MemoryScreen::SetLampColour(lamp, colour);
  // Only Shape2 colours are kept over time; the base screen still holds every lamp's current
  // colour.
  if (lamp == Lamp::Shape2) shape2History.push_back(colour);
}

void FakeScreen::SetProgressPosition(int position) {
  progressPosition = position;
  progressHistory.push_back(position);
}

void FakeScreen::SetTimeLeft(int64_t ms) {
  timeLeft = ms;
  timeLeftHistory.push_back(ms);
  if (onTimeLeft) onTimeLeft(ms);
}

bool FakeScreen::AskYesNo(const std::string& text) {
  questions.push_back(text);
  if (onQuestion) onQuestion(text);
  // The handler runs before the queue is read, so it can queue this question's answer; an empty
  // queue answers No.
  if (answers.empty()) return false;
  const bool yes = answers.front();
  answers.pop_front();
  return yes;
}

}  // namespace vestrel::testing
