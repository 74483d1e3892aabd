#include "app/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>

#include "core/DataFiles.h"

namespace vestrel::app {
namespace {

QString& ProgramFolderOverride() {
  static QString folder;
  return folder;
}

}  // namespace

QString ProgramFolder() {
  const QString& overridden = ProgramFolderOverride();
  return overridden.isEmpty() ? QCoreApplication::applicationDirPath() : overridden;
}

void SetProgramFolder(const QString& folder) {
  ProgramFolderOverride() = folder;
}

std::vector<std::string> DataFolders() {
  return vestrel::DataSearchFolders(QFile::encodeName(ProgramFolder()).toStdString());
}

QString FindDataFile(const QString& name) {
  return QFile::decodeName(QByteArray::fromStdString(
      vestrel::FindDataFile(DataFolders(), QFile::encodeName(name).toStdString())));
}

QString DataDir() {
  const QString overridden = qEnvironmentVariable("VESTREL_DATA_DIR");
  QString dir = overridden.isEmpty() ? QCoreApplication::applicationDirPath()
                                     : QDir(overridden).absolutePath();
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}

vestrel::IniFile LoadIniFile(const QString& path) {
  // Only regular files: a device or a pipe in its place would never end.
  if (!QFileInfo(path).isFile()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const auto limit = static_cast<qint64>(vestrel::kIniFileSizeLimit);
  QByteArray data = file.read(limit + 1);
  if (data.size() > limit) return {};
  return vestrel::IniFile::Parse(
      std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

QString DecodeText(const std::string& bytes, const std::string& langSection) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  // Files written by the older tools are in the code page of their language.
  const char* codePage = langSection == "chinese" ? "GB18030" : "windows-1252";
  QStringDecoder legacy(codePage, QStringDecoder::Flag::Stateless);
  if (legacy.isValid()) return legacy.decode(view);
  return QString::fromLatin1(view);
}

QImage LoadPicture(const QString& path, QSize area) {
  // Only a regular file: a pipe or device named in lang.ini would stall start-up.
  if (!QFileInfo(path).isFile()) return {};
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize size = reader.size();
  // Only the top-left part is ever shown; formats that can, decode just that part.
  if (size.isValid() && (size.width() > area.width() || size.height() > area.height()) &&
      reader.supportsOption(QImageIOHandler::ClipRect))
    reader.setClipRect(QRect(QPoint(0, 0), size.boundedTo(area)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > area.width() || image.height() > area.height())
    image = image.copy(QRect(QPoint(0, 0), image.size().boundedTo(area)));
  return image;
}

}  // namespace vestrel::app
