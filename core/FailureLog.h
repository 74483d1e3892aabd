// A failed Apply, Defaults or upgrade saves the diagnostic log by itself, so that a bug report has
// it even when the user did not think of saving it: one file per failure in the user's state
// folder (logs/ under UserStateFolder()), the newest ten kept, the failure message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/DiagnosticLog.h"
#include "core/SaveFile.h"
#include "core/Texts.h"

namespace vestrel {

inline constexpr size_t kFailureLogsKept = 10;

// The folder the front ends save failure logs to, with its trailing separator; empty when the
// user's state folder cannot be told.
std::string DefaultFailureLogFolder();

struct FailureLogSave {
  std::string path;     // the file written (or, after a failure, the one that was to be written)
  SaveResult result;    // None when the file was written whole
  std::string problem;  // why the folder was not used (see CheckPrivateFolder); "" when it was
};

// Writes log.Format() to a new file in `folder`, named by the UTC time of `nowMs` (milliseconds
// since the epoch) and `what` ("apply", "defaults", "upgrade"). Missing folders on the way are made
// with owner-only access; a folder that is not the user's own (CheckPrivateFolder) is not used,
// and `problem` says why in the language of `texts`. Then removes the oldest saved logs (regular
// files named like this one) beyond `keep`; nothing else in the folder is touched, and nothing is
// removed through a link.
FailureLogSave SaveFailureLog(const DiagnosticLog& log, const std::string& folder,
                              const std::string& what, uint64_t nowMs,
                              size_t keep = kFailureLogsKept, const LanguageTexts& texts = {});

// Saves the active diagnostic log after a failed `what` when its failure folder is set, records
// the outcome in the log, and returns the line that ends the failure message: the file saved, or
// why it could not be saved. "" when there is nothing to save.
std::string SaveLogAfterFailure(const std::string& what, const LanguageTexts& texts);

// `message`, then `line` on a line of its own when there is one.
inline std::string WithLogLine(const std::string& message, const std::string& line) {
  return line.empty() ? message : message + "\n" + line;
}

}  // namespace vestrel
