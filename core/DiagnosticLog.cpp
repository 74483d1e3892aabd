/*
 * Keeps a bounded in-memory log of frames and events and formats it as text. Frame folds an
 * exchange that repeats right after itself. A host frame equal to the last exchange's host frame
 * waits in held_ until its answer shows whether to count a repeat or store both frames. Push drops
 * the oldest entries beyond capacity, Flush moves a held frame into the log, and Format prints the
 * entries and then any held frame. NoteEvent reaches the log through one process-wide pointer that
 * SetActiveDiagnosticLog sets and that owns nothing.
 */
#include "core/DiagnosticLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/SaveFile.h"

#include "core/Text.h"

namespace vestrel {
namespace {

// Not owned, so whoever sets it must clear it before that log is destroyed.
DiagnosticLog* g_active = nullptr;

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

DiagnosticLog* ActiveDiagnosticLog() {
  return g_active;
}
void SetActiveDiagnosticLog(DiagnosticLog* log) {
  g_active = log;
}
void NoteEvent(const std::string& text) {
  if (g_active) g_active->Event(text);
}

void DiagnosticLog::Push(Entry entry) {
  // A capacity of 0 keeps nothing.
  if (capacity_ == 0) return;
  while (entries_.size() >= capacity_)
    entries_.pop_front();
  entries_.push_back(std::move(entry));
}

void DiagnosticLog::Flush() {
  if (!held_) return;
  Entry held = std::move(*held_);
  held_.reset();
  Push(std::move(held));
}

namespace {

// Only the length and the kept bytes are compared, so two reports of equal length that differ only
// past the first 65 bytes count as the same.
bool SameFrame(const DiagnosticLog::Entry& a, const DiagnosticLog::Entry& b) {
  return a.kind == b.kind && a.length == b.length && a.bytes == b.bytes;
}

}  // namespace

void DiagnosticLog::Frame(Kind kind, const uint8_t* data, size_t length) {
  // Null data keeps no bytes but still records the length.
  const size_t kept = data ? std::min(length, kFrameBytesKept) : 0;
  Entry entry{NowMs(), kind, std::vector<uint8_t>(data, data + kept), {}, length};
  const size_t n = entries_.size();
  // Measured before anything is added: the last two entries must be a host frame followed by its
  // answer.
  const bool afterExchange =
      n >= 2 && entries_[n - 1].kind == Kind::Esc && entries_[n - 2].kind == Kind::Host;
  if (held_) {
    // Trace: H A H A is stored as H A with repeats 1, and a third H A raises that to 2.
    if (kind == Kind::Esc && afterExchange && SameFrame(entry, entries_[n - 1])) {
      // The same exchange again: counted on its answer, not kept twice.
      ++entries_[n - 1].repeats;
      entries_[n - 1].lastRepeatMs = entry.timeMs;
      held_.reset();
      return;
    }
    // Any other frame: the held host frame goes in first, then this one, keeping arrival order.
    Flush();
  } else if (kind == Kind::Host && afterExchange && SameFrame(entry, entries_[n - 2])) {
    held_ = std::move(entry);
    return;
  }
  Push(std::move(entry));
}

void DiagnosticLog::Event(const std::string& text) {
  // The held frame is flushed first so the event lands after it.
  Flush();
  Push({NowMs(), Kind::Event, {}, text});
}

namespace {

std::string Stamp(uint64_t timeMs) {
  char stamp[64];
  const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // strftime writes 19 characters and the milliseconds follow; for example, 1500 gives
  // "1970-01-01T00:00:01.500Z".
  std::snprintf(stamp + n, sizeof stamp - n, ".%03uZ", static_cast<unsigned>(timeMs % 1000));
  return stamp;
}

}  // namespace

std::string DiagnosticLog::Format() const {
  std::string out;
  out.reserve(entries_.size() * 80);
  for (const auto& [name, value] : Header()) {
    out += "# " + name + ": ";
    // One line each, whatever the value holds.
    for (const char c : value)
      out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
  }
  std::vector<const Entry*> all;
  for (const Entry& e : entries_)
    all.push_back(&e);
  // The held host frame is the newest, so it is printed last even though it is not yet in
  // entries_.
  if (held_) all.push_back(&*held_);
  for (const Entry* entry : all) {
    const Entry& e = *entry;
    out += Stamp(e.timeMs);
    out += e.kind == Kind::Host ? "  host  " : e.kind == Kind::Esc ? "  esc   " : "  event ";
    if (e.kind == Kind::Event) {
      out += e.text;
    } else {
      for (size_t i = 0; i < e.bytes.size(); ++i) {
        if (i) out += ' ';
        AppendHexByte(out, e.bytes[i], true);
      }
      // Only the length survives beyond kFrameBytesKept, so a 100-byte report prints 65 bytes and
      // then "... (100 bytes)".
      if (e.length > e.bytes.size()) out += " ... (" + std::to_string(e.length) + " bytes)";
    }
    out += '\n';
    if (e.repeats > 0)
      out += Stamp(e.lastRepeatMs) + "  repeat the exchange above " + std::to_string(e.repeats) +
             " more times, the last ending here\n";
  }
  return out;
}

bool DiagnosticLog::Save(const std::string& path) const {
  return SaveFileWhole(path, Format()).ok();
}

}  // namespace vestrel
