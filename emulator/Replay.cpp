#include "emulator/Replay.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "link/Frames.h"

namespace vestrel::emu {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "02 FE 01 ... (200 bytes)": the bytes kept; the marker of a cut report ends them.
bool ParseReportBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    if (text.compare(at, 3, "...") == 0) break;
    if (at + 1 >= text.size()) return false;
    const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    if (at + 2 < text.size() && text[at + 2] != ' ') return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    at += 2;
  }
  return !bytes->empty();
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The part of a report the ESC or the tool reads: the report ID and the frame it carries.
size_t MeaningfulLength(const uint8_t* report, size_t length) {
  return length == 0 ? 0 : 1 + frames::FrameLengthInReport(report, length);
}

}  // namespace

bool ParseReplayLog(const std::string& text, std::vector<ReplayExchange>* exchanges,
                    std::string* error) {
  exchanges->clear();
  size_t lineNumber = 0;
  size_t begin = 0;
  const auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
    exchanges->clear();
    return false;
  };
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // A time stamp, then what happened.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const size_t what = line.find_first_not_of(' ', space);
    if (what == std::string::npos) continue;
    const std::string rest = line.substr(what);
    std::vector<uint8_t> bytes;
    if (StartsWith(rest, "host ")) {
      if (!ParseReportBytes(rest.substr(5), &bytes))
        return fail("a report of the tool that cannot be read");
      exchanges->push_back({std::move(bytes), {}, 1, lineNumber});
    } else if (StartsWith(rest, "esc ")) {
      if (!ParseReportBytes(rest.substr(4), &bytes))
        return fail("a report of the ESC that cannot be read");
      // Reports before the tool's first one answer nothing the replay can be asked.
      if (!exchanges->empty()) exchanges->back().answers.push_back(std::move(bytes));
    } else if (StartsWith(rest, "repeat the exchange above ")) {
      const char* digits = rest.c_str() + std::strlen("repeat the exchange above ");
      size_t count = 0;
      bool any = false;
      for (; *digits >= '0' && *digits <= '9'; ++digits) {
        if (count > 100000000) return fail("a repeat count out of range");
        count = count * 10 + static_cast<size_t>(*digits - '0');
        any = true;
      }
      if (!any || exchanges->empty() || exchanges->back().answers.size() != 1)
        return fail("a repeat that follows no exchange");
      exchanges->back().times += count;
    }
    // Events and anything else say nothing about the reports.
  }
  if (exchanges->empty()) {
    if (error) *error = "the log holds no report of the tool";
    return false;
  }
  return true;
}

ReplayPlayer::ReplayPlayer(std::vector<ReplayExchange> exchanges)
    : exchanges_(std::move(exchanges)) {}

bool ReplayPlayer::Matches(size_t index, const uint8_t* report, size_t length) const {
  const std::vector<uint8_t>& host = exchanges_[index].host;
  const size_t wanted = MeaningfulLength(host.data(), host.size());
  const size_t got = MeaningfulLength(report, length);
  return wanted == got &&
         std::equal(host.begin(), host.begin() + static_cast<long>(wanted), report);
}

std::vector<std::vector<uint8_t>> ReplayPlayer::Play(size_t index) {
  anyPlayed_ = true;
  last_ = index;
  if (index != next_) {
    next_ = index;
    usedAtNext_ = 0;
  }
  if (++usedAtNext_ >= exchanges_[index].times) {
    ++next_;
    usedAtNext_ = 0;
  }
  return exchanges_[index].answers;
}

std::vector<std::vector<uint8_t>> ReplayPlayer::Answer(const uint8_t* report, size_t length) {
  if (report == nullptr || length == 0) return {};
  // The exchange the log has next.
  if (next_ < exchanges_.size() && Matches(next_, report, length)) return Play(next_);
  if (!anyPlayed_) {
    // A log that lost its start to its size begins in the middle of a session.
    for (size_t i = next_; i < exchanges_.size(); ++i)
      if (Matches(i, report, length)) return Play(i);
  } else {
    // Fewer repeats of the last exchange than the log has (idle polls of a shorter wait).
    size_t skip = next_;
    while (skip < exchanges_.size() &&
           Matches(last_, exchanges_[skip].host.data(), exchanges_[skip].host.size()))
      ++skip;
    if (skip != next_ && skip < exchanges_.size() && Matches(skip, report, length))
      return Play(skip);
    // More of them than the log has: answered as last time.
    if (Matches(last_, report, length)) return exchanges_[last_].answers;
  }
  ++unmatched_;
  return {};
}

}  // namespace vestrel::emu
