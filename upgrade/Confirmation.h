// Whether an upgrade took: the ESC identified again after programming, and its answer compared
// with the programmed release.
#pragma once

#include <cstdint>
#include <string>

namespace vestrel {

// How long the ESC has to answer and identify itself after programming before the upgrade is
// called unconfirmed. An ESC restarts into its new firmware in well under a second; ten seconds
// leaves room for a slow restart and a busy adaptor while telling the user promptly.
inline constexpr uint32_t kConfirmWithinMs = 10000;

// The ESC's identity as read again after programming; `answered` false when it did not answer,
// `adaptorGone` when the adaptor itself went (a hello could no longer be written to it).
struct EscAnswer {
  bool answered = false;
  bool adaptorGone = false;
  std::string version;
  std::string controller;
  std::string family;
};

// Whether the version the ESC reports is the programmed label: blanks at either end and a
// trailing "@" or "$" of a hidden label do not count, nor what the 16-character field cuts off.
bool ProgrammedVersionReported(const std::string& label, const std::string& reported);

}  // namespace vestrel
