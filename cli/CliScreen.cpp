#include "cli/CliScreen.h"

#include <unistd.h>

#include <iostream>

#include "core/DataFiles.h"
#include "esc/SettingsModel.h"

namespace vestrel::cli {

namespace {

constexpr int kBarWidth = 30;

std::string MinutesSeconds(uint64_t ms) {
  const uint64_t seconds = (ms + 999) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace

CliScreen::CliScreen(Clock& clock, const LanguageTexts& texts, Answers answers,
                     bool progressTerminal)
    : clock_(clock), texts_(texts), answers_(answers), progressTerminal_(progressTerminal) {
  ResetLists();
}

void CliScreen::ResetLists() {
  for (size_t i = 0; i < kSettings.size(); ++i) {
    List& list = lists_[static_cast<size_t>(kSettings[i].list)];
    list.items.clear();
    for (int k = 0; k < kSettings[i].optionCount; ++k)
      list.items.emplace_back(kSettingItems[i][static_cast<size_t>(k)]);
    list.index = kSettings[i].factoryIndex;
    list.enabled = false;
  }
}

std::string CliScreen::Shown(const std::string& bytes) const {
  return DecodeText(bytes, texts_.LangSection).toLocal8Bit().toStdString();
}

void CliScreen::SetProgressVisible(bool visible) {
  if (visible == progressVisible_) return;
  progressVisible_ = visible;
  if (visible) {
    progressShown_ = -1;
    DrawProgress(false);
  } else {
    DrawProgress(true);
  }
}

void CliScreen::SetProgressPosition(int position) {
  progressPosition_ = position;
  if (progressVisible_) DrawProgress(false);
}

void CliScreen::DrawProgress(bool final) {
  if (quiet_) return;
  const int maximum = progressMaximum_ > 0 ? progressMaximum_ : 1;
  const int position = std::min(std::max(progressPosition_, 0), maximum);
  const int percent = static_cast<int>(static_cast<int64_t>(position) * 100 / maximum);
  if (!progressTerminal_) {
    // Plain lines for logs: one every tenth of the way.
    const int tenth = percent / 10;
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
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::string left;
  // The estimate of the firmware layer: the blocks still to send at the link's measured pace.
  if (timeLeftMs_ >= 0 && position < maximum) {
    left = "  " + Shown(texts_.Lookup("cli_time_left", "%1 left"));
    const size_t at = left.find("%1");
    if (at != std::string::npos)
      left.replace(at, 2, MinutesSeconds(static_cast<uint64_t>(timeLeftMs_)));
  }
  std::cerr << "\r[" << bar << "] " << percent << "%" << left << "\x1b[K" << std::flush;
}

void CliScreen::SetStatusText(const std::string& text) {
  if (narrating_ && !quiet_ && !text.empty() && text != status_) {
    if (progressTerminal_ && progressVisible_ && progressShown_ >= 0) std::cerr << std::endl;
    std::cerr << Shown(text) << std::endl;
    progressShown_ = -1;
  }
  status_ = text;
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

int CliScreen::ListCount(SettingList list) const {
  return static_cast<int>(lists_[Idx(list)].items.size());
}

std::string CliScreen::ListItem(SettingList list, int index) const {
  const auto& items = lists_[Idx(list)].items;
  if (index < 0 || index >= static_cast<int>(items.size())) return {};
  return items[static_cast<size_t>(index)];
}

void CliScreen::SetListItem(SettingList list, int index, const std::string& text) {
  auto& items = lists_[Idx(list)].items;
  if (index >= 0 && index < static_cast<int>(items.size()))
    items[static_cast<size_t>(index)] = text;
}

void CliScreen::SetListIndex(SettingList list, int index) {
  List& l = lists_[Idx(list)];
  l.index = index >= 0 && index < static_cast<int>(l.items.size()) ? index : -1;
}

std::string CliScreen::DeviceMenuItem(int index) const {
  if (index < 0 || index >= DeviceMenuCount()) return {};
  return deviceMenu_[static_cast<size_t>(index)];
}

void CliScreen::RemoveDeviceMenuItem(int index) {
  if (index >= 0 && index < DeviceMenuCount()) deviceMenu_.erase(deviceMenu_.begin() + index);
}

std::vector<std::string> CliScreen::TakeMessages() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

}  // namespace vestrel::cli
