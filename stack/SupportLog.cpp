/*
 * Builds the key and value lines that open a diagnostic log, and stores a log as a file of its own
 * after a failed command. DiagnosticHeader reads the stack's session state, data folder and
 * adaptor list at the moment it is called. FailureLogFolder picks a per-user state folder from the
 * environment. SaveFailureLog takes that folder by default, writes a file named with a UTC time
 * stamp, and then trims the folder down to the newest kFailureLogsKept logs.
 */
#include "stack/SupportLog.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/DataFiles.h"
#include "firmware/Catalogue.h"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// An unset variable and one set to an empty value both give an empty string, so callers treat the
// two alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Kernel name, release and machine from uname, joined by single spaces; when uname fails, the
// result is "unknown" rather than partly filled fields.
std::string System() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DiagnosticHeader(const Stack& stack,
                                                                  const ToolVersions& versions) {
  const SessionState& state = stack.State();
  // The only folder searched is the stack's data folder; an empty result is shown as "none found",
  // otherwise the catalogue's version or its absence is appended.
  std::string catalogue = FindDataFile({stack.DataFolder()}, kCatalogueFileName);
  if (catalogue.empty())
    catalogue = "none found";
  else
    catalogue +=
        state.DbVersion.empty() ? " (no version read)" : " (version " + state.DbVersion + ")";
  const DeviceListModel& adaptors = stack.Adaptors().DevListBox();
  // ItemIndex below zero means nothing is selected in the adaptor list; otherwise the header names
  // the text of the selected entry.
  std::string adaptor = adaptors.ItemIndex() < 0 ? "none" : adaptors.Text(adaptors.ItemIndex());
  // An adaptor that is bound but cannot be opened is still named, with a suffix that marks it.
  if (stack.Adaptors().BoundWithoutAccess()) adaptor += " (cannot be opened)";
  // Controller, family and driver are used only while the state says Connected; otherwise the line
  // reads "none identified", whatever those fields hold.
  const std::string esc = state.Connected ? state.ControllerName + ", family " + state.FamilyTitle +
                                                ", driver " + state.DriverVersion
                                          : "none identified";
  // Seven fixed keys, returned in this order.
  return {{"tool", "vestrel " + versions.tool},
          {"qt", versions.qt},
          {"hidapi", versions.hidapi},
          {"system", System()},
          {"catalogue", catalogue},
          {"adaptor", adaptor},
          {"esc", esc}};
}

std::string FailureLogFolder() {
  const std::string xdg = Env("XDG_STATE_HOME");
  // XDG_STATE_HOME counts only when it is an absolute path; a relative value falls through to
  // HOME, and both results end in a slash.
  if (!xdg.empty() && xdg.front() == '/') return (fs::path(xdg) / "vestrel/logs/").string();
  const std::string home = Env("HOME");
  // Without HOME there is no folder, and SaveFailureLog then writes nothing.
  if (home.empty()) return {};
  return (fs::path(home) / ".local/state/vestrel/logs/").string();
}

std::string SaveFailureLog(const DiagnosticLog& log, const std::string& what,
                           const std::string& folder) {
  // An empty folder makes the function save nothing and return an empty path.
  if (folder.empty()) return {};
  std::error_code error;
  // The error_code overload throws nothing; whether the file actually lands is decided by log.Save
  // below.
  fs::create_directories(folder, error);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second, 0 to 999, so logs saved within the same second still
  // sort in time order.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r is the reentrant form and gives UTC, so the stamp does not depend on the local time
  // zone.
  gmtime_r(&seconds, &tm);
  char stamp[40];
  // The format writes 15 characters (8 date digits, a dash, 6 time digits) and returns that count,
  // so stamp + n is the terminating null where the milliseconds go.
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Appends a dash and the milliseconds padded to three digits, so 7 ms becomes "-007" and the
  // stamp is 19 characters.
  std::snprintf(stamp + n, sizeof stamp - n, "-%03d", static_cast<int>(ms));
  // ".log" is added only after the loop, so the existence check and the numbered retries ("-2",
  // "-3", …) all build on one base name.
  std::string path = (fs::path(folder) / ("vestrel-" + std::string(stamp) + "-" + what)).string();
  // Two failures within the same millisecond keep both logs.
  for (int i = 2; fs::exists(path + ".log", error); ++i)
    path = (fs::path(folder) /
            ("vestrel-" + std::string(stamp) + "-" + what + "-" + std::to_string(i)))
               .string();
  path += ".log";
  // A failed write returns empty before any pruning, so the older logs stay when the new one could
  // not be saved.
  if (!log.Save(path)) return {};

  // The newest logs by name (the name starts with the time) stay.
  std::vector<fs::path> saved;
  // On error the iterator is the end iterator, so nothing is listed and nothing is removed.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Only regular files whose names carry the prefix and end in ".log" are counted, so other
    // files in the folder are never removed; the size check keeps substr in range.
    if (entry.is_regular_file(error) && name.rfind("vestrel-", 0) == 0 && name.size() > 4 &&
        name.substr(name.size() - 4) == ".log")
      saved.push_back(entry.path());
  }
  // Name order is time order, because every name starts with the same prefix followed by a
  // fixed-width UTC stamp.
  std::sort(saved.begin(), saved.end());
  // Removes the oldest saved.size() - kFailureLogsKept files, the new one included in the count;
  // with 12 logs and 10 kept, indices 0 and 1 go. Written as i + kept < size so the unsigned
  // arithmetic cannot wrap when fewer logs exist.
  for (size_t i = 0; i + kFailureLogsKept < saved.size(); ++i)
    fs::remove(saved[i], error);
  return path;
}

}  // namespace vestrel
