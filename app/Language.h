// The window's picture, and the shared data-folder and text helpers under their window names.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <string>

#include "core/DataFiles.h"

namespace vestrel::app {

// The data-file lookup, lang.ini and text decoding live below the front ends; the window uses them
// here.
using vestrel::DataDir;
using vestrel::DataFolders;
using vestrel::DecodeText;
using vestrel::FindDataFile;
using vestrel::LoadIniFile;
using vestrel::ProgramFolder;
using vestrel::SetProgramFolder;

// Reads a picture file by its content (bitmap, JPEG, GIF and whatever else the image readers
// know), keeping only the part that fits `area` from the top-left corner, unscaled. A null image
// when the file is missing, is not a picture or is damaged.
QImage LoadPicture(const QString& path, QSize area);

}  // namespace vestrel::app
