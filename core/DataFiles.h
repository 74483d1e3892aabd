// Where the tool finds its data files (lang.ini, settings.db3, version_control.ini, the help
// pages and pictures). Each file is looked up on its own, first folder first: VESTREL_DATA_DIR,
// then the user's own data folder, then the program's folder. A user thus replaces one file (a
// catalogue, or lang.ini for a language of their own) without touching the installed ones.
#pragma once

#include <string>
#include <vector>

namespace vestrel {

// $XDG_DATA_HOME/vestrel/ (an absolute XDG_DATA_HOME only), else ~/.local/share/vestrel/, with
// its trailing separator; empty when neither can be told.
std::string UserDataFolder();

// The folders searched, in order, each with its trailing separator: VESTREL_DATA_DIR when it is
// set and not empty (made absolute), the user's data folder, then `programFolder`.
std::vector<std::string> DataSearchFolders(const std::string& programFolder);

// The path of `name` in the first of `folders` that holds it as a regular file; empty when none
// does.
std::string FindDataFile(const std::vector<std::string>& folders, const std::string& name);

// The folder (with its separator) in which `name` was found; when no folder holds it, the last
// one, where it is looked for last.
std::string DataFileFolder(const std::vector<std::string>& folders, const std::string& name);

}  // namespace vestrel
