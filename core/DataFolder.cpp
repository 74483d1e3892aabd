/*
 * Resolves one data folder (VESTREL_DATA_DIR, else the executable's folder) and reads lang.ini
 * from a folder the caller passes. It decodes byte texts as UTF-8, falling back to a code page.
 * DataFolder gives DataDir as local path bytes.
 */
#include "core/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace vestrel {

QString DataDir() {
  const QString overridden = qEnvironmentVariable("VESTREL_DATA_DIR");
  QString dir = overridden.isEmpty() ? QCoreApplication::applicationDirPath()
                                     : QDir(overridden).absolutePath();
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}

std::string DataFolder() {
  // encodeName gives the local 8-bit form that the byte-path operations take.
  return QFile::encodeName(DataDir()).toStdString();
}

IniFile LoadIniFile(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  return IniFile::Load(std::string(name.constData(), static_cast<size_t>(name.size())));
}

LanguageTexts LoadLanguageTexts(const QString& dir) {
  LanguageTexts texts;
  texts.LangIni = LoadIniFile(dir + QStringLiteral("lang.ini"));
  // A missing file or key gives 2; the cast keeps only the low 8 bits, so 257 reads as 1 and
  // selects "chinese".
  texts.LangSelect = static_cast<uint8_t>(texts.LangIni.ReadInteger("set", "lang_select", 2));
  texts.LangSection = texts.LangSelect == 1 ? "chinese" : "english";
  return texts;
}

QString DecodeText(const std::string& bytes, const std::string& langSection) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  // Files written by the older tools are in the code page of their language.
  const char* codePage = langSection == "chinese" ? "GB18030" : "windows-1252";
  QStringDecoder legacy(codePage, QStringDecoder::Flag::Stateless);
  // Without a codec of that name, Latin-1 maps each byte to one character and cannot fail.
  if (legacy.isValid()) return legacy.decode(view);
  return QString::fromLatin1(view);
}

}  // namespace vestrel
