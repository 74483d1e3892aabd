/*
 * Runs the retry loop that the commands' handshakes share, and maps its outcome onto a command's
 * failure text.
 */
#include "link/Handshake.h"

namespace vestrel {

Handshake SendUntilAcknowledged(CommandLink& link, Clock& clock, uint8_t command, uint8_t answer,
                                uint32_t pauseMs, const std::function<bool()>& mayTry) {
  for (int tries = 0;; ++tries) {
    // The pause comes before the limit check, so the loop waits once more after the last
    // unanswered try before it returns.
    WaitMs(clock, pauseMs);
    if (tries >= kHandshakeTries || !mayTry())
      return tries > 0 ? Handshake::NotAnswered : Handshake::GivenUp;
    if (link.SendCommand(command) == LinkResult::Failure) return Handshake::WriteFailed;
    if (link.WaitAck(answer, kHandshakeAnswerAttempts) == AckResult::Acknowledged)
      return Handshake::Answered;
  }
}

bool HandshakeAnswered(Handshake outcome, const HandshakeTexts& texts, std::string& result) {
  switch (outcome) {
    case Handshake::Answered:
      return true;
    case Handshake::WriteFailed:
      result = texts.writeFailed;
      break;
    case Handshake::NotAnswered:
      result = texts.notAnswered;
      break;
    case Handshake::GivenUp:
      break;
  }
  return false;
}

}  // namespace vestrel
