// How a command opens its exchange with an identified ESC: a hello (or another command) sent
// until the ESC acknowledges it, with a pause before every try and the caller's flags checked
// before each one. The commands differ only in their pause, their flags and their result texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Clock.h"
#include "link/CommandLink.h"

namespace vestrel {

// Tries of one handshake, and the pause before each of them in the commands that pause.
constexpr int kHandshakeTries = 10;
constexpr uint32_t kHandshakePauseMs = 50;
// Receive attempts for the answer to one try.
constexpr int kHandshakeAnswerAttempts = 10;

enum class Handshake {
  Answered,     // the ESC acknowledged: the exchange goes on
  WriteFailed,  // the command could not be written
  NotAnswered,  // a try went unanswered, then the tries ran out or the flags ended the retries
  GivenUp,      // the flags ended it before any try went unanswered
};

// Up to kHandshakeTries times: waits `pauseMs` (0: not at all), ends when the tries are used up
// or `mayTry()` is false, sends `command` and waits for the acknowledgement frame of `answer`.
// `mayTry` is called only while tries remain.
Handshake SendUntilAcknowledged(CommandLink& link, Clock& clock, uint8_t command, uint8_t answer,
                                uint32_t pauseMs, const std::function<bool()>& mayTry);

// The hello that opens a command, answered by the hello answer.
inline Handshake SendHello(CommandLink& link, Clock& clock, uint32_t pauseMs,
                           const std::function<bool()>& mayTry) {
  return SendUntilAcknowledged(link, clock, Code::Hello, Code::HelloAnswer, pauseMs, mayTry);
}

// A command's result texts for a handshake that failed.
struct HandshakeTexts {
  const char* writeFailed;
  const char* notAnswered;
};

// True when the handshake was answered. Otherwise sets `result` to the command's text for the
// failure; a handshake given up before any try went unanswered leaves the text `result` held.
bool HandshakeAnswered(Handshake outcome, const HandshakeTexts& texts, std::string& result);

}  // namespace vestrel
