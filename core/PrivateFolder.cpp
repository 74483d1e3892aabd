#include "core/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vestrel {
namespace {

std::string Fill(std::string text, const std::string& first, const std::string& second = {}) {
  if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, first);
  if (const size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, second);
  return text;
}

std::string WithoutSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// Makes the folders on the way to `folder` that are missing, each with mode 0700. 0 or errno.
int MakeMissing(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string path = folder.substr(0, at);
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errno;
  }
  return 0;
}

enum class Verdict { Private, Missing, Link, NotFolder, OtherOwner, Open, Error };

Verdict Look(const std::string& folder, int* errnum) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    *errnum = errno;
    return errno == ENOENT ? Verdict::Missing : Verdict::Error;
  }
  if (S_ISLNK(st.st_mode)) return Verdict::Link;
  if (!S_ISDIR(st.st_mode)) return Verdict::NotFolder;
  if (st.st_uid != ::geteuid()) return Verdict::OtherOwner;
  if ((st.st_mode & 077) != 0) return Verdict::Open;
  return Verdict::Private;
}

}  // namespace

FolderCheck CheckPrivateFolder(const std::string& requested, const LanguageTexts& texts) {
  const std::string folder = WithoutSeparator(requested);
  if (folder.empty() || folder.front() != '/')
    return {false, Fill(texts.Lookup("folder_unknown",
                                     "The tool's state folder cannot be told (HOME is not set); "
                                     "nothing is kept for later (no upgrade records, no logs)."),
                        requested)};
  int errnum = 0;
  Verdict verdict = Look(folder, &errnum);
  if (verdict == Verdict::Missing) {
    errnum = MakeMissing(folder);
    verdict = errnum == 0 ? Look(folder, &errnum) : Verdict::Error;
  }
  std::string problem;
  switch (verdict) {
    case Verdict::Private:
      return {true, {}};
    case Verdict::Link:
      problem = texts.Lookup("folder_link",
                             "%1 is a symbolic link, not a folder of your own; nothing is kept "
                             "there (no upgrade records, no logs).");
      break;
    case Verdict::NotFolder:
      problem =
          texts.Lookup("folder_not_folder",
                       "%1 is not a folder; nothing is kept there (no upgrade records, no logs).");
      break;
    case Verdict::OtherOwner:
      problem = texts.Lookup("folder_other_owner",
                             "The folder %1 belongs to another user; nothing is kept there and "
                             "nothing in it is used (no upgrade records, no logs).");
      break;
    case Verdict::Open:
      problem = texts.Lookup("folder_open",
                             "Other users can use the folder %1 (it must be closed to them: "
                             "chmod 700 %1); nothing is kept there and nothing in it is used (no "
                             "upgrade records, no logs).");
      break;
    case Verdict::Missing:
    case Verdict::Error:
      return {false, Fill(texts.Lookup("folder_failed",
                                       "The folder %1 cannot be used (%2); nothing is kept "
                                       "there (no upgrade records, no logs)."),
                          folder, std::strerror(errnum))};
  }
  // The folder may be named twice.
  for (size_t at = problem.find("%1"); at != std::string::npos; at = problem.find("%1", at))
    problem.replace(at, 2, folder), at += folder.size();
  return {false, problem};
}

std::string PrivateRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  int errnum = 0;
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string folder = WithoutSeparator(runtime);
    if (Look(folder, &errnum) == Verdict::Private) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string temp = WithoutSeparator(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
  const std::string base = temp + "/vestrel-" + std::to_string(::geteuid());
  for (int i = 0; i < 8; ++i) {
    const std::string folder = i == 0 ? base : base + "-" + std::to_string(i);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) continue;
    const Verdict verdict = Look(folder, &errnum);
    // A folder of ours that others may enter (made under another umask by an older copy) is
    // closed first; anything else under the name is somebody else's.
    if (verdict == Verdict::Open && ::chmod(folder.c_str(), 0700) == 0 &&
        Look(folder, &errnum) == Verdict::Private)
      return folder;
    if (verdict == Verdict::Private) return folder;
  }
  return {};
}

}  // namespace vestrel
