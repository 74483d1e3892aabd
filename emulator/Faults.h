// The fault knobs of the emulated adaptor and ESC. Every knob applies to every exchange; ordinals
// are 1-based and count from the emulator's creation.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vestrel::emu {

// Rates of a seeded random fault schedule: each host report, received data block and sent data
// block draws its faults from a generator seeded with `seed`, in a fixed order, so the same seed
// and the same traffic give the same faults.
struct RandomFaults {
  uint64_t seed = 1;
  double refuseWrite = 0;  // the adaptor refuses the write
  double dropReport = 0;   // the report is lost before it reaches the ESC
  double loseAnswer = 0;   // the ESC acts on the report but its answer is lost
  double lateAnswer = 0;   // the answer comes late, by up to maxDelayMs
  uint32_t maxDelayMs = 0;
  double refuseBlock = 0;   // a received data block is refused with code 3
  double corruptBlock = 0;  // a sent data block carries a spoilt CRC

  // An ESC that misleads the tool. Drawn from a second generator (seeded from `seed`), so the
  // draws above stay as they were.
  double repeatAnswer = 0;  // the answer arrives a second time, up to maxDelayMs after the first
};

// Another ESC put on the adaptor: from host report `fromReport` on, this identity answers (with
// the factory settings of its family).
struct OtherEsc {
  uint32_t fromReport = 1;
  std::string driverVersion = "V9.99";
  std::string controllerName = "EMU-OTHER";
  std::string familyTitle = "AIRPLANE";
};

struct Faults {
  bool noAnswer = false;           // the ESC's answers never arrive (it still acts on what it gets)
  uint32_t answerDelayMs = 0;      // every answer arrives this much later
  uint32_t dropEveryNth = 0;       // every Nth host report is lost on its way to the ESC (0: none)
  std::set<uint32_t> dropReports;  // these host reports are lost
  std::set<uint32_t> loseAnswers;  // the answers to these host reports are lost
  std::set<uint32_t> corruptBlocks;  // these data blocks the ESC sends carry a spoilt CRC
  uint32_t corruptEveryNth = 0;
  std::set<uint32_t> nakBlocks;  // these data blocks the ESC receives are refused with code 3
  uint32_t nakEveryNth = 0;
  uint32_t nakRequests = 0;   // the next so many requests (codes 7, 9, 10) are refused
  bool refuseWrites = false;  // the adaptor's write fails
  uint32_t unplugAfter = 0;   // the adaptor goes away after this many host reports (0: never)
  // The adaptor goes away right after the ESC received its Nth data block (firmware sections and
  // settings writes, counted as EscModel::blocksReceived; 0: never): an upgrade cut short at a
  // chosen place.
  uint32_t unplugAfterBlock = 0;
  std::optional<RandomFaults> random;

  // ---- An ESC that misleads the tool -----------------------------------------------------------
  uint32_t repeatAnswerAfterMs = 0;  // every answer arrives again this much later (0: never)
  bool settingsNotStored = false;    // settings writes are acknowledged but not stored
  std::optional<size_t> settingsReplyLength;  // the settings reply cut (or zero-padded) to this
  std::optional<OtherEsc> otherEsc;           // another ESC answers from a given report on
  bool defaultsWithoutReset = false;  // Defaults is acknowledged, the settings stay as they are
};

// A small deterministic generator (SplitMix64): the same on every platform and library, unlike
// the standard distributions.
class FaultRandom {
 public:
  explicit FaultRandom(uint64_t seed = 1) : state_(seed) {}
  uint64_t Next();
  // True with probability `p` (one draw whatever p is, so the sequence does not depend on rates).
  bool Chance(double p);
  // Uniform below `limit` (at most 2^32), 0 when it is 0 (one draw either way).
  uint32_t Below(uint64_t limit);

 private:
  uint64_t state_;
};

}  // namespace vestrel::emu
