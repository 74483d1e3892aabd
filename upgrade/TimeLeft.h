// How long a transfer of a release takes, and how long one under way has left: what the window
// and the command line show during an upgrade and in the plan's question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Texts.h"

namespace vestrel {

// The pause the ESC is given after the last block of a section, to write it away.
inline constexpr uint32_t kSectionSettleMs = 1000;

// The time a transfer of two sections of these sizes takes at `paceMsPerBlock` per 16-byte block.
// Before any transfer has been measured the pace is kNominalBlockMs: what one block's report and
// acknowledgement take on a full-speed USB adaptor with a flash write on the ESC.
inline constexpr uint32_t kNominalBlockMs = 12;
uint64_t EstimateTransferMs(size_t image1Bytes, size_t image2Bytes, uint32_t paceMsPerBlock);

// About how long the transfer of one release has left: the blocks still to send at the pace the
// link has kept in this transfer, plus the settle waits and the hello still to come. Until a few
// blocks of a transfer have been acknowledged the pace is `priorPaceMsPerBlock` (what the last
// transfer measured, or kNominalBlockMs).
class TimeLeftEstimate {
 public:
  TimeLeftEstimate(size_t image1Bytes, size_t image2Bytes, uint32_t priorPaceMsPerBlock);
  // Section 1 or 2 starts sending its blocks at `nowMs`.
  void StartSection(int section, uint32_t nowMs);
  // `acknowledged` blocks of the current section have been acknowledged by `nowMs`: the time left
  // until the ESC holds both images, in ms.
  uint64_t Acknowledged(int acknowledged, uint32_t nowMs);

  // Blocks measured before the pace of this transfer is trusted over the prior one.
  static constexpr int kMeasuredBlocks = 4;

 private:
  uint64_t blocks_[2];
  uint32_t pace_;
  int section_ = 1;
  uint32_t sectionStart_ = 0;
};

// "about 40 seconds", "about 3 minutes", in the language of `texts`.
std::string AboutDurationText(uint64_t ms, const LanguageTexts& texts);
// What the window says during an upgrade that has about `ms` left.
std::string TimeLeftText(uint64_t ms, const LanguageTexts& texts);

}  // namespace vestrel
