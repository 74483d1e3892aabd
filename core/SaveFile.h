// Writing a file the user named (saved settings, a saved diagnostic log): the new bytes reach the
// disk whole, or the old file stays exactly as it was.
//
// The bytes go to a temporary file beside the target, are written out in full, flushed to the disk
// with fsync, and only then renamed over the target. A full disk, a quota or a file-size limit
// shows up as a short or failed write (or a failed fsync or close) and is reported. Only a regular
// file is replaced: a device, a pipe, a folder or a symbolic link of that name is refused, so that
// nothing is ever written through a link.
#pragma once

#include <string>
#include <string_view>

#include "core/Texts.h"

namespace vestrel {

enum class SaveError {
  None,
  NotAFile,  // the path names a device, a pipe, a socket or a folder
  Link,      // the path names a symbolic link
  NoSpace,   // the disk, a quota or a file-size limit left no room
  Failed,    // any other system error (errnum says which)
};

struct SaveResult {
  SaveError error = SaveError::None;
  int errnum = 0;
  bool ok() const { return error == SaveError::None; }
};

SaveResult SaveFileWhole(const std::string& path, std::string_view bytes);

// What went wrong, for the user, in the language of `texts`; "" for success.
std::string SaveErrorText(const SaveResult& result, const LanguageTexts& texts);

}  // namespace vestrel
