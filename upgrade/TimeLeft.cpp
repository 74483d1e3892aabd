/*
 * Turns image sizes and a per-block pace into milliseconds of transfer, and those into window
 * texts. EstimateTransferMs prices a whole transfer up front. TimeLeftEstimate is told when each
 * section starts and how many blocks are acknowledged, re-measures the pace and returns what is
 * left. AboutDurationText and TimeLeftText word either figure.
 */
#include "upgrade/TimeLeft.h"

#include <algorithm>

#include "core/Text.h"
#include "link/Handshake.h"

namespace vestrel {

uint64_t EstimateTransferMs(size_t image1Bytes, size_t image2Bytes, uint32_t paceMsPerBlock) {
  // Each section: its blocks and the closing block, the settle time after it and a hello.
  const uint64_t blocks = (image1Bytes + 15) / 16 + 1 + (image2Bytes + 15) / 16 + 1;
  return blocks * paceMsPerBlock + 2 * (kSectionSettleMs + kHandshakePauseMs);
}

TimeLeftEstimate::TimeLeftEstimate(size_t image1Bytes, size_t image2Bytes,
                                   uint32_t priorPaceMsPerBlock)
    : blocks_{image1Bytes / 16 + 1, image2Bytes / 16 + 1},
      pace_(std::max(1u, priorPaceMsPerBlock)) {}

void TimeLeftEstimate::StartSection(int section, uint32_t nowMs) {
  // Any value but 2 counts as section 1, so blocks_ is only ever indexed 0 or 1.
  section_ = section == 2 ? 2 : 1;
  sectionStart_ = nowMs;
}

uint64_t TimeLeftEstimate::Acknowledged(int acknowledged, uint32_t nowMs) {
  const uint64_t done = static_cast<uint64_t>(std::max(acknowledged, 0));
  // After 4 acknowledged blocks the pace is the section's own: 48 ms for 4 blocks gives 12 ms per
  // block, never below 1.
  if (done >= kMeasuredBlocks)
    pace_ = static_cast<uint32_t>(std::max<uint64_t>(1, (nowMs - sectionStart_) / done));
  const uint64_t inSection = blocks_[section_ - 1];
  uint64_t left = (inSection > done ? inSection - done : 0) * pace_ + kSectionSettleMs;
  if (section_ == 1) left += kHandshakePauseMs + blocks_[1] * pace_ + kSectionSettleMs;
  return left;
}

std::string AboutDurationText(uint64_t ms, const LanguageTexts& texts) {
  const uint64_t seconds = (ms + 999) / 1000;
  // 119 s stays in seconds, and 125 s rounds up to about 3 minutes.
  if (seconds < 120)
    return FillIn(texts.Lookup("plan_seconds", "about %1 seconds"), {std::to_string(seconds)});
  return FillIn(texts.Lookup("plan_minutes", "about %1 minutes"),
                {std::to_string((seconds + 59) / 60)});
}

std::string TimeLeftText(uint64_t ms, const LanguageTexts& texts) {
  return FillIn(texts.Lookup("upgrade_time_left",
                             "Upgrading: %1 left. Keep the ESC powered and connected until it "
                             "is done."),
                {AboutDurationText(ms, texts)});
}

}  // namespace vestrel
