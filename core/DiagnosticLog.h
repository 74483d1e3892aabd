// The last few thousand frames and events, kept in memory, for a bug report: the user saves it on
// request, and a front end that names a failure folder has it saved there by itself after a failed
// Apply, Defaults or upgrade (core/FailureLog.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestrel {

class DiagnosticLog {
 public:
  enum class Kind { Host, Esc, Event };
  struct Entry {
    uint64_t timeMs;  // wall-clock milliseconds since the epoch
    Kind kind;
    std::vector<uint8_t> bytes;  // at most kFrameBytesKept of them
    std::string text;
    size_t length = 0;  // how many bytes the report had as it was written or arrived
    // On an ESC frame that answered a host frame: how many more times that same exchange (the
    // host frame before it and this answer) came right after, and when it came last.
    size_t repeats = 0;
    uint64_t lastRepeatMs = 0;
  };

  // The bytes of a report the tool uses: the report ID and 64 bytes. A peer may send far longer
  // reports; only their length is kept beyond these.
  static constexpr size_t kFrameBytesKept = 65;

  explicit DiagnosticLog(size_t capacity = 4000) : capacity_(capacity) {}

  void Frame(Kind kind, const uint8_t* data, size_t length);
  void Event(const std::string& text);

  const std::deque<Entry>& Entries() const { return entries_; }
  void Clear() {
    entries_.clear();
    held_.reset();
  }

  // Lines that start the formatted log ("# name: value"): what the tool, the system, the
  // catalogue, the adaptor and the ESC are. Set again whenever one of them changes.
  void SetHeader(std::vector<std::pair<std::string, std::string>> header) {
    header_ = std::move(header);
  }
  // Or from `source`, asked each time the log is formatted, so that a saved log says how things
  // stand when it is saved (an empty function: the lines set above again).
  using HeaderLines = std::vector<std::pair<std::string, std::string>>;
  void SetHeaderSource(std::function<HeaderLines()> source) { headerSource_ = std::move(source); }
  HeaderLines Header() const { return headerSource_ ? headerSource_() : header_; }

  // Where the log is saved by itself after a failed command (with its trailing separator); empty:
  // never saved by itself.
  void SetFailureFolder(std::string folder) { failureFolder_ = std::move(folder); }
  const std::string& FailureFolder() const { return failureFolder_; }
  // The file the last automatic save wrote; empty before the first.
  const std::string& LastFailureLog() const { return lastFailureLog_; }
  void SetLastFailureLog(std::string path) { lastFailureLog_ = std::move(path); }

  // The header, then one line per entry: ISO time, direction, hex bytes or the event text; a
  // report cut when it was kept ends in "... (N bytes)". An exchange repeated right after itself
  // (the idle hellos and their answers) is kept once, followed by a line with the count.
  std::string Format() const;
  // Writes Format() to `path`; false when the file cannot be written.
  bool Save(const std::string& path) const;

 private:
  void Push(Entry entry);
  void Flush();
  size_t capacity_;
  std::deque<Entry> entries_;
  // A host frame equal to the last exchange's, held until its answer shows whether the whole
  // exchange repeated.
  std::optional<Entry> held_;
  std::vector<std::pair<std::string, std::string>> header_;
  std::function<HeaderLines()> headerSource_;
  std::string failureFolder_;
  std::string lastFailureLog_;
};

// The log of the running tool; operations record into it when it is set.
DiagnosticLog* ActiveDiagnosticLog();
void SetActiveDiagnosticLog(DiagnosticLog* log);
// Records `text` as an event in the active log, when there is one.
void NoteEvent(const std::string& text);

}  // namespace vestrel
