// The last few thousand frames and events, kept in memory only, for a bug report the user saves
// on request. Nothing is written anywhere unless the user asks.
#pragma once

#include <cstdint>
#include <deque>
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
  const std::vector<std::pair<std::string, std::string>>& Header() const { return header_; }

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
};

// The log of the running tool; operations record into it when it is set.
DiagnosticLog* ActiveDiagnosticLog();
void SetActiveDiagnosticLog(DiagnosticLog* log);
// Records `text` as an event in the active log, when there is one.
void NoteEvent(const std::string& text);

}  // namespace vestrel
