// Where the tool finds its data files (lang.ini, settings.db3, version_control.ini, the help
// pages and pictures), how lang.ini is read and which language it selects, and how the byte texts
// of lang.ini and the catalogue become readable text. Shared by every front end.
//
// Each file is looked up on its own, first folder first: VESTREL_DATA_DIR, then the user's own
// data folder, then the program's folder. A user thus replaces one file (a catalogue, or lang.ini
// for a language of their own) without touching the installed ones.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/IniFile.h"
#include "core/Texts.h"

namespace vestrel {

// $XDG_DATA_HOME/vestrel/ (an absolute XDG_DATA_HOME only), else ~/.local/share/vestrel/
// (%LOCALAPPDATA%\vestrel\ on Windows), with its trailing separator; empty when neither can be
// told.
std::string UserDataFolder();

// $XDG_STATE_HOME/vestrel/ (an absolute XDG_STATE_HOME only), else ~/.local/state/vestrel/
// (%LOCALAPPDATA%\vestrel\state\ on Windows), with its trailing separator; empty when neither
// can be told. What the tool keeps for the user
// between runs (logs saved after a failure, an upgrade that did not finish) lives there.
std::string UserStateFolder();

// The folders searched, in order, each with its trailing separator: VESTREL_DATA_DIR when it is
// set and not empty (made absolute), the user's data folder, then `programFolder`.
std::vector<std::string> DataSearchFolders(const std::string& programFolder);

// The path of `name` in the first of `folders` that holds it as a regular file; empty when none
// does.
std::string FindDataFile(const std::vector<std::string>& folders, const std::string& name);

// The folder (with its separator) in which `name` was found; when no folder holds it, the last
// one, where it is looked for last.
std::string DataFileFolder(const std::vector<std::string>& folders, const std::string& name);

// The program's folder, the last place data files are looked in: the executable's folder unless
// SetProgramFolder named another (a test runs from a folder holding the build's sample files).
QString ProgramFolder();
void SetProgramFolder(const QString& folder);

// The folders this program looks its data files up in: DataSearchFolders(ProgramFolder()).
std::vector<std::string> DataFolders();

// The path of data file `name` by that lookup; empty when no folder holds it.
QString FindDataFile(const QString& name);

// The folder VESTREL_DATA_DIR names (made absolute), else the program's folder, ending in a
// separator: the first and the last of the folders above, ignoring the user's own.
QString DataDir();

// Reads an INI file such as lang.ini. A missing, unreadable or oversized file reads as empty; a
// UTF-8 byte order mark at the start (as some editors write) is skipped.
IniFile LoadIniFile(const QString& path);

// lang.ini by the lookup above (a lang.ini of the user's own comes before the installed one) and
// the language: the user's stored choice, else a Chinese system locale, else lang_select
// (core/LanguageChoice.h).
LanguageTexts LoadLanguageTexts();

// Decodes a text: UTF-8 when the bytes are valid UTF-8, otherwise the legacy code page of the
// language section the text belongs to (GB18030 for "chinese", Windows-1252 for any other
// section).
QString DecodeText(const std::string& bytes, const std::string& langSection);

}  // namespace vestrel
