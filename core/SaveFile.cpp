/*
 * Turns a SaveResult into a reason the user can read, in the language of the given texts.
 */
#include "core/SaveFile.h"

#include <cstring>

namespace vestrel {

std::string SaveErrorText(const SaveResult& result, const LanguageTexts& texts) {
  switch (result.error) {
    // Success gives an empty string, so callers can test the text for emptiness.
    case SaveError::None:
      return {};
    case SaveError::NotAFile:
      return texts.Lookup("save_not_file",
                          "it is not a regular file (a device, a pipe or a folder is never "
                          "replaced).");
    case SaveError::Link:
      return texts.Lookup("save_link",
                          "it is a symbolic link; nothing is written through a link. Choose the "
                          "file it points at, or another name.");
    case SaveError::NoSpace:
      return texts.Lookup("save_no_space",
                          "there is no room left on the disk; the file was left as it was.");
    case SaveError::Failed:
      break;
  }
  // Failed, and any other value, falls through to this line. For example, EACCES gives the
  // system's description of that errno followed by the "left as it was" note.
  return std::string(std::strerror(result.errnum)) + "; " +
         texts.Lookup("save_kept", "the file was left as it was.");
}

}  // namespace vestrel
