// The command line's screen: the lists, lamps and buttons live in memory, progress goes to
// standard error (a bar with percent and time left on a terminal, plain lines otherwise), every
// message window or box is kept as part of the command's result, and questions are answered by
// --yes, by the user on a terminal, or not at all.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Texts.h"
#include "esc/MemoryScreen.h"

namespace vestrel::cli {

class CliScreen : public MemoryScreen {
 public:
  enum class Answers {
    Yes,       // --yes: every question is answered Yes
    Terminal,  // the user answers on the terminal
    None       // no one can answer: every question counts as No
  };

  CliScreen(Clock& clock, const LanguageTexts& texts, Answers answers, bool progressTerminal);

  void SetProgressVisible(bool visible) override;
  void SetProgressPosition(int position) override;

  void SetStatusText(const std::string& text) override;
  void ShowInfoWindow(const std::string& text) override { messages_.push_back(text); }
  void ShowInformationBox(const std::string& text) override { messages_.push_back(text); }
  bool AskYesNo(const std::string& text) override;

  const std::vector<std::string>& Software() const { return software; }

  // The message windows and boxes shown since the last TakeMessages, oldest first.
  std::vector<std::string> TakeMessages();
  // Questions asked and answered No because no one could answer them.
  int Unanswered() const { return unanswered_; }
  void ClearUnanswered() { unanswered_ = 0; }
  // While narrating, status texts go to standard error as they are shown.
  void SetNarrating(bool narrating) { narrating_ = narrating; }
  // --quiet: neither progress nor narrated status texts.
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // A byte text (lang.ini, catalogue, ESC) as the terminal shows it.
  std::string Shown(const std::string& bytes) const;

 private:
  void DrawProgress(bool final);

  Clock& clock_;
  const LanguageTexts& texts_;
  Answers answers_;
  bool progressTerminal_;
  int progressShown_ = -1;  // the last percent or tenth written
  std::vector<std::string> messages_;
  int unanswered_ = 0;
  bool narrating_ = false;
  bool quiet_ = false;
};

}  // namespace vestrel::cli
