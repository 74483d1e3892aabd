// The last few thousand frames and events, kept in memory only, for a bug report the user saves
// on request. Nothing is written anywhere unless the user asks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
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
  };

  // The bytes of a report the tool uses: the report ID and 64 bytes. A peer may send far longer
  // reports; only their length is kept beyond these.
  static constexpr size_t kFrameBytesKept = 65;

  explicit DiagnosticLog(size_t capacity = 4000) : capacity_(capacity) {}

  void Frame(Kind kind, const uint8_t* data, size_t length);
  void Event(const std::string& text);

  const std::deque<Entry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  // One line per entry: ISO time, direction, hex bytes or the event text; a report cut when it
  // was kept ends in "... (N bytes)".
  std::string Format() const;
  // Writes Format() to `path`; false when the file cannot be written.
  bool Save(const std::string& path) const;

 private:
  void Push(Entry entry);
  size_t capacity_;
  std::deque<Entry> entries_;
};

// The log of the running tool; operations record into it when it is set.
DiagnosticLog* ActiveDiagnosticLog();
void SetActiveDiagnosticLog(DiagnosticLog* log);
// Records `text` as an event in the active log, when there is one.
void NoteEvent(const std::string& text);

}  // namespace vestrel
