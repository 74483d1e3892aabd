/*
 * Turns the shared code's screen calls into command-line output on standard error: progress as a
 * redrawn bar on a terminal or one plain line per tenth elsewhere, narrated status texts as lines,
 * and questions settled by the chosen answer mode. progressShown_ ties the drawing calls together:
 * it holds the last percent or tenth written, and -1 means nothing is drawn yet, so showing
 * progress or printing a status resets it to force a fresh draw.
 */
#include "cli/CliScreen.h"

#include <unistd.h>

#include <iostream>

#include "core/DataFiles.h"

namespace vestrel::cli {

namespace {

constexpr int kBarWidth = 30;

std::string MinutesSeconds(uint64_t ms) {
  // Rounds up to whole seconds, so the last few milliseconds still show as 0:01; 61500 ms gives 62
  // s, printed as 1:02.
  const uint64_t seconds = (ms + 999) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace

CliScreen::CliScreen(Clock& clock, const LanguageTexts& texts, Answers answers,
                     bool progressTerminal)
    : clock_(clock), texts_(texts), answers_(answers), progressTerminal_(progressTerminal) {}

std::string CliScreen::Shown(const std::string& bytes) const {
  return DecodeText(bytes, texts_.LangSection).toLocal8Bit().toStdString();
}

void CliScreen::SetProgressVisible(bool visible) {
  if (visible == progressVisible) return;
  progressVisible = visible;
  if (visible) {
    progressShown_ = -1;
    DrawProgress(false);
  } else {
    DrawProgress(true);
  }
}

void CliScreen::SetProgressPosition(int position) {
  progressPosition = position;
  if (progressVisible) DrawProgress(false);
}

void CliScreen::DrawProgress(bool final) {
  if (quiet_) return;
  // A maximum of 0 or less counts as 1, so the division cannot divide by zero, and the product is
  // widened to 64 bits before multiplying; position 150 of 600 gives 25%.
  const int maximum = progressMaximum > 0 ? progressMaximum : 1;
  const int position = std::min(std::max(progressPosition, 0), maximum);
  const int percent = static_cast<int>(static_cast<int64_t>(position) * 100 / maximum);
  if (!progressTerminal_) {
    // Plain lines for logs: one every tenth of the way.
    const int tenth = percent / 10;
    // Only a change of tenth prints: after 30%, percent 37 stays silent and 41 prints 40%.
    if (final || tenth == progressShown_) return;
    progressShown_ = tenth;
    std::cerr << texts_.Lookup("cli_progress", "progress") << ' ' << tenth * 10 << "%" << std::endl;
    return;
  }
  if (final) {
    if (progressShown_ >= 0) std::cerr << std::endl;
    return;
  }
  if (percent == progressShown_) return;
  progressShown_ = percent;
  // At 25%, the 30-wide bar fills 25*30/100 = 7 cells and leaves 23 dots.
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::string left;
  // The estimate of the firmware layer: the blocks still to send at the link's measured pace.
  if (timeLeft >= 0 && position < maximum) {
    left = "  " + Shown(texts_.Lookup("cli_time_left", "%1 left"));
    const size_t at = left.find("%1");
    if (at != std::string::npos)
      left.replace(at, 2, MinutesSeconds(static_cast<uint64_t>(timeLeft)));
  }
  std::cerr << "\r[" << bar << "] " << percent << "%" << left << "\x1b[K" << std::flush;
}

void CliScreen::SetStatusText(const std::string& text) {
  // Narrated texts print once per change; an open bar line is ended first, and the bar is redrawn
  // below afterwards.
  if (narrating_ && !quiet_ && !text.empty() && text != status) {
    if (progressTerminal_ && progressVisible && progressShown_ >= 0) std::cerr << std::endl;
    std::cerr << Shown(text) << std::endl;
    progressShown_ = -1;
  }
  status = text;
}

bool CliScreen::AskYesNo(const std::string& text) {
  switch (answers_) {
    case Answers::Yes:
      std::cerr << Shown(text) << " -> " << Shown(texts_.Lookup("cli_yes", "yes")) << std::endl;
      return true;
    case Answers::None:
      std::cerr << Shown(text) << std::endl;
      ++unanswered_;
      return false;
    case Answers::Terminal:
      break;
  }
  std::cerr << Shown(text) << " [y/N] " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  const size_t first = line.find_first_not_of(" \t");
  const std::string answer = first == std::string::npos ? "" : line.substr(first);
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::vector<std::string> CliScreen::TakeMessages() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

}  // namespace vestrel::cli
