// Where the tool's data files live, and how the byte texts of lang.ini and the catalogue become
// widget texts.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

#include "core/IniFile.h"

namespace vestrel::app {

// The folder of lang.ini, settings.db3, version_control.ini and the help pages, ending in a
// separator: the executable's folder, or VESTREL_DATA_DIR when that is set and not empty.
QString DataDir();

// The program's folder, the last place data files are looked in: the executable's folder unless
// SetProgramFolder named another (a test runs from a folder holding the build's sample files).
QString ProgramFolder();
void SetProgramFolder(const QString& folder);

// The folders each data file is looked up in, first wins (see core/DataFiles.h).
std::vector<std::string> DataFolders();

// The path of data file `name` by that lookup; empty when no folder holds it.
QString FindDataFile(const QString& name);

// Reads an INI file such as lang.ini. A missing, unreadable or oversized file reads as empty; a
// UTF-8 byte order mark at the start (as some editors write) is skipped.
vestrel::IniFile LoadIniFile(const QString& path);

// Decodes a text for a widget: UTF-8 when the bytes are valid UTF-8, otherwise the legacy code
// page of the language section the text belongs to (GB18030 for "chinese", Windows-1252 for any
// other section).
QString DecodeText(const std::string& bytes, const std::string& langSection);

// Reads a picture file by its content (bitmap, JPEG, GIF and whatever else the image readers
// know), keeping only the part that fits `area` from the top-left corner, unscaled. A null image
// when the file is missing, is not a picture or is damaged.
QImage LoadPicture(const QString& path, QSize area);

}  // namespace vestrel::app
