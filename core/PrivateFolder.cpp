/*
 * Checks a folder meant for the user alone, making it and any missing folders above it when it is
 * absent, and turns each refused state into a message from the language texts. CheckPrivateFolder
 * trims trailing separators and looks at the folder. When it is missing, MakeMissing creates it
 * and it is looked at again. The resulting FolderState then maps to usable, or to a problem text
 * with the folder filled in. PrivateRuntimeFolder passes the platform's runtime folder straight
 * through.
 */
#include "core/PrivateFolder.h"

#include <cerrno>
#include <cstring>

#include "core/Text.h"
#include "core/platform/Files.h"
#include "core/platform/Folders.h"

namespace vestrel {
namespace {

using platform::FolderState;

// Every `mark` in `text` replaced by `value`.
void ReplaceAll(std::string& text, const std::string& mark, const std::string& value) {
  // The search resumes after the inserted value, so a value that itself contains the mark is not
  // replaced again. For example, replacing "%1" by "x%1" ends after one pass instead of looping.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), value), at += value.size();
}

std::string WithoutSeparator(std::string folder) {
  // At least one character is kept, so "/" stays "/", while "/home/u//" becomes "/home/u".
  while (folder.size() > 1 && platform::IsSeparator(folder.back()))
    folder.pop_back();
  return folder;
}

// Makes the folders on the way to `folder` that are missing, each for the user alone. 0 or errno.
int MakeMissing(const std::string& folder) {
  // Makes each prefix that ends before a separator, then the whole path. For "/a/b" it tries "/a"
  // and then "/a/b"; starting at 1 skips the root itself.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && !platform::IsSeparator(folder[at])) continue;
    const int errnum = platform::MakeUserFolder(folder.substr(0, at));
    // EEXIST counts as made, so folders already on the way are passed over and the loop goes on to
    // the next level.
    if (errnum != 0 && errnum != EEXIST) return errnum;
  }
  return 0;
}

}  // namespace

FolderCheck CheckPrivateFolder(const std::string& requested, const LanguageTexts& texts) {
  const std::string folder = WithoutSeparator(requested);
  // A folder that is not absolute is refused before anything is made. The English text assumes
  // this comes from an unset HOME.
  if (!platform::IsAbsolutePath(folder))
    return {false, FillIn(texts.Lookup("folder_unknown",
                                       "The tool's state folder cannot be told (HOME is not set); "
                                       "nothing is kept for later (no upgrade records, no logs)."),
                          {requested})};
  platform::FolderLook look = platform::LookAtFolder(folder);
  if (look.state == FolderState::Missing) {
    // After making, the folder is looked at again so its real state decides. A failed make becomes
    // Error carrying its errno, which the folder_failed text reports.
    const int errnum = MakeMissing(folder);
    look = errnum == 0 ? platform::LookAtFolder(folder)
                       : platform::FolderLook{FolderState::Error, errnum};
  }
  std::string problem;
  switch (look.state) {
    // This is the only state that gives a usable folder; every other state leads to a problem
    // text.
    case FolderState::Private:
      return {true, {}};
    case FolderState::Link:
      problem = texts.Lookup("folder_link",
                             "%1 is a symbolic link, not a folder of your own; nothing is kept "
                             "there (no upgrade records, no logs).");
      break;
    case FolderState::NotFolder:
      problem =
          texts.Lookup("folder_not_folder",
                       "%1 is not a folder; nothing is kept there (no upgrade records, no logs).");
      break;
    case FolderState::OtherOwner:
      problem = texts.Lookup("folder_other_owner",
                             "The folder %1 belongs to another user; nothing is kept there and "
                             "nothing in it is used (no upgrade records, no logs).");
      break;
    case FolderState::Open: {
      problem = texts.Lookup("folder_open",
                             "Other users can use the folder %1 (it must be closed to them: %2); "
                             "nothing is kept there and nothing in it is used (no upgrade "
                             "records, no logs).");
      // How to close it is the system's own way, and names the folder (%1) in turn.
      const platform::CloseFolderText how = platform::HowToCloseFolder();
      // %2 is filled first, so a %1 inside the how-to text also receives the folder in the final
      // replacement.
      ReplaceAll(problem, "%2", texts.Lookup(how.key, how.english));
      break;
    }
    case FolderState::Missing:
    case FolderState::Error:
      // Missing at this point means the folder was still absent after being made; it shares the
      // failure text with Error.
      return {false, FillIn(texts.Lookup("folder_failed",
                                         "The folder %1 cannot be used (%2); nothing is kept "
                                         "there (no upgrade records, no logs)."),
                            {folder, std::strerror(look.errnum)})};
  }
  // The folder may be named twice.
  ReplaceAll(problem, "%1", folder);
  return {false, problem};
}

std::string PrivateRuntimeFolder() {
  return platform::RuntimeFolder();
}

}  // namespace vestrel
