#include "core/DiagnosticLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/SaveFile.h"

#include "core/Text.h"

namespace vestrel {
namespace {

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
  if (capacity_ == 0) return;
  while (entries_.size() >= capacity_)
    entries_.pop_front();
  entries_.push_back(std::move(entry));
}

void DiagnosticLog::Frame(Kind kind, const uint8_t* data, size_t length) {
  const size_t kept = data ? std::min(length, kFrameBytesKept) : 0;
  Push({NowMs(), kind, std::vector<uint8_t>(data, data + kept), {}, length});
}

void DiagnosticLog::Event(const std::string& text) {
  Push({NowMs(), Kind::Event, {}, text});
}

std::string DiagnosticLog::Format() const {
  std::string out;
  out.reserve(entries_.size() * 80);
  char stamp[64];
  for (const Entry& e : entries_) {
    const std::time_t seconds = static_cast<std::time_t>(e.timeMs / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03uZ", static_cast<unsigned>(e.timeMs % 1000));
    out += stamp;
    out += e.kind == Kind::Host ? "  host  " : e.kind == Kind::Esc ? "  esc   " : "  event ";
    if (e.kind == Kind::Event) {
      out += e.text;
    } else {
      for (size_t i = 0; i < e.bytes.size(); ++i) {
        if (i) out += ' ';
        AppendHexByte(out, e.bytes[i], true);
      }
      if (e.length > e.bytes.size()) out += " ... (" + std::to_string(e.length) + " bytes)";
    }
    out += '\n';
  }
  return out;
}

bool DiagnosticLog::Save(const std::string& path) const {
  return SaveFileWhole(path, Format()).ok();
}

}  // namespace vestrel
