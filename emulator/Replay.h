// Plays the ESC's side of a saved diagnostic log back to the tool, so that what a user saw can be
// reproduced here: each report the tool writes is matched with the next one the log recorded, and
// is answered with the reports that followed it in the log, in order.
//
// The tool's timing differs from run to run, so the number of idle polls does too: a frame that
// repeats the exchange just played is answered as it was, and recorded repeats of that exchange
// which the tool does not send this time are passed over. A frame the log does not have at that
// point is not answered, as an ESC that does not understand it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vestrel::emu {

// One exchange of the log: a report the tool wrote and what arrived after it.
struct ReplayExchange {
  std::vector<uint8_t> host;                  // report ID first, as kept in the log
  std::vector<std::vector<uint8_t>> answers;  // each report ID first, in arrival order
  size_t times = 1;                           // the same exchange, this many times in a row
  size_t line = 0;                            // the log line of the host report (1-based)
};

// Reads the exchanges of a log written by the tool (File > Save diagnostic log, or saved by itself
// after a failure). Header, event and blank lines are passed over; CR line ends are allowed.
// False with a message when a report line cannot be read or the log holds no report of the tool.
bool ParseReplayLog(const std::string& text, std::vector<ReplayExchange>* exchanges,
                    std::string* error);

class ReplayPlayer {
 public:
  explicit ReplayPlayer(std::vector<ReplayExchange> exchanges);

  // The reports to deliver after the tool wrote `report` (report ID first, `length` bytes); none
  // when the log has no answer for it here.
  std::vector<std::vector<uint8_t>> Answer(const uint8_t* report, size_t length);

  size_t ExchangeCount() const { return exchanges_.size(); }
  // Exchanges of the log played so far (up to the last one matched).
  size_t Played() const { return next_; }
  // Frames the tool wrote that the log did not have at that point.
  size_t Unmatched() const { return unmatched_; }
  bool Finished() const { return next_ >= exchanges_.size(); }

 private:
  bool Matches(size_t index, const uint8_t* report, size_t length) const;
  std::vector<std::vector<uint8_t>> Play(size_t index);

  std::vector<ReplayExchange> exchanges_;
  size_t next_ = 0;        // the exchange expected next
  size_t usedAtNext_ = 0;  // of its `times`, how many were played
  bool anyPlayed_ = false;
  size_t last_ = 0;  // the exchange played last (when anyPlayed_)
  size_t unmatched_ = 0;
};

}  // namespace vestrel::emu
