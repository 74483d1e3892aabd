// Where the tool's data files live, how lang.ini is read, which language it selects, and how the
// byte texts of lang.ini and the catalogue become readable text. Shared by every front end.
#pragma once

#include <QString>
#include <string>

#include "core/IniFile.h"
#include "core/Texts.h"

namespace vestrel {

// The folder of lang.ini, settings.db3, version_control.ini and the help pages, ending in a
// separator: the executable's folder, or VESTREL_DATA_DIR when that is set and not empty.
QString DataDir();
// The same folder as a local path (bytes), as the operations below the front ends take it.
std::string DataFolder();

// Reads an INI file such as lang.ini. A missing, unreadable or oversized file reads as empty; a
// UTF-8 byte order mark at the start (as some editors write) is skipped.
IniFile LoadIniFile(const QString& path);

// lang.ini of `dir` (with its trailing separator) and the language it selects.
LanguageTexts LoadLanguageTexts(const QString& dir);

// Decodes a text: UTF-8 when the bytes are valid UTF-8, otherwise the legacy code page of the
// language section the text belongs to (GB18030 for "chinese", Windows-1252 for any other
// section).
QString DecodeText(const std::string& bytes, const std::string& langSection);

}  // namespace vestrel
