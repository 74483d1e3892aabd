/*
 * Saves a diagnostic log to a timestamped file in a folder that CheckPrivateFolder approves,
 * numbers saves made within the same millisecond, and then trims older saved logs to a count.
 * SaveLogAfterFailure drives it from the active log and that log's failure folder. It records the
 * outcome as an event in the log and returns a translated line for the failure message. Names are
 * the prefix, the UTC stamp, a two-digit counter, the `what` word and ".log", so they sort by
 * time.
 */
#include "core/FailureLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/DataFiles.h"
#include "core/Paths.h"
#include "core/PrivateFolder.h"
#include "core/Text.h"
#include "core/platform/Folders.h"

namespace vestrel {
namespace {

constexpr char kPrefix[] = "vestrel-";
constexpr char kSuffix[] = ".log";

// "20261215T131012.345Z": fixed width, so that names sort by time.
std::string FileStamp(uint64_t nowMs) {
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char stamp[40];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03uZ", static_cast<unsigned>(nowMs % 1000));
  return stamp;
}

bool IsSavedLogName(const std::string& name) {
  // sizeof counts the terminating NUL, hence the minus one; the length test also rejects a bare
  // "vestrel-.log".
  const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
  return name.size() > prefix + suffix && name.compare(0, prefix, kPrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string DefaultFailureLogFolder() {
  const std::string state = UserStateFolder();
  // "S/" becomes "S/logs/", and an empty state folder gives an empty result so callers can tell
  // there is none.
  return state.empty() ? std::string() : state + "logs/";
}

FailureLogSave SaveFailureLog(const DiagnosticLog& log, const std::string& folder,
                              const std::string& what, uint64_t nowMs, size_t keep,
                              const LanguageTexts& texts) {
  FailureLogSave saved;
  std::string dir = folder;
  // Adding the separator here lets the folder check, the scan and the file name all use the same
  // form.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // A rejected folder ends the save before anything is written, and path names the folder so the
  // message can show it.
  if (const FolderCheck check = CheckPrivateFolder(dir, texts); !check.usable) {
    saved.path = dir;
    saved.result = {SaveError::Failed, 0};
    saved.problem = check.problem;
    return saved;
  }
  // Failures within one millisecond count up, which keeps the names in time order.
  const std::string stamp = kPrefix + FileStamp(nowMs) + "-";
  int taken = -1;
  std::error_code scanError;
  // The error_code forms keep the scan from throwing; a folder that cannot be listed leaves taken
  // at -1, so the counter is 00.
  for (std::filesystem::directory_iterator it(FsPath(dir), scanError), end; !scanError && it != end;
       it.increment(scanError)) {
    const std::string name = Utf8Path(it->path().filename());
    // A name must hold the stamp, two digits and at least one more character.
    if (name.size() < stamp.size() + 3 || name.compare(0, stamp.size(), stamp) != 0) continue;
    const char* counter = name.c_str() + stamp.size();
    if (counter[0] >= '0' && counter[0] <= '9' && counter[1] >= '0' && counter[1] <= '9')
      taken = std::max(taken, (counter[0] - '0') * 10 + (counter[1] - '0'));
  }
  char counter[16];
  // Example: with counters 00 and 03 already used for this stamp, taken is 3 and the counter is
  // "04"; the counter stops at 99.
  std::snprintf(counter, sizeof counter, "%02d", std::min(taken + 1, 99));
  saved.path = dir + stamp + counter + "-" + what + kSuffix;
  saved.result = SaveFileWhole(saved.path, log.Format());
  // The oldest saved logs beyond `keep` go, each by its name in the folder, never through a link.
  if (saved.result.ok())
    platform::KeepNewestFiles(dir.substr(0, dir.size() - 1), IsSavedLogName,
                              std::max<size_t>(keep, 1));
  return saved;
}

std::string SaveLogAfterFailure(const std::string& what, const LanguageTexts& texts) {
  DiagnosticLog* log = ActiveDiagnosticLog();
  // With no active log or no failure folder, nothing is saved and the message gets no extra line.
  if (log == nullptr || log->FailureFolder().empty()) return {};
  const FailureLogSave saved =
      SaveFailureLog(*log, log->FailureFolder(), what, NowMs(), kFailureLogsKept, texts);
  if (saved.result.ok()) {
    // The event is added after writing, so the saved file does not hold it; a later manual save
    // does.
    log->SetLastFailureLog(saved.path);
    log->Event("diagnostic log saved to " + saved.path);
    return FillIn(texts.Lookup("log_saved_after_failure", "The diagnostic log was saved to %1"),
                  {saved.path});
  }
  // The command's result stands whatever happens here; the user is told why there is no file.
  const std::string why = !saved.problem.empty() ? saved.problem
                          : saved.result.error == SaveError::Failed
                              ? std::string(std::strerror(saved.result.errnum))
                              : SaveErrorText(saved.result, texts);
  // Cleared so LastFailureLog never names a file from an earlier failure.
  log->SetLastFailureLog({});
  log->Event("diagnostic log could not be saved to " + saved.path + ": " + why);
  return FillIn(texts.Lookup("log_save_after_failure_failed",
                             "The diagnostic log could not be saved to %1: %2"),
                {saved.path, why});
}

}  // namespace vestrel
