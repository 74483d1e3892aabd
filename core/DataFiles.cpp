/*
 * Locates each data file by searching an ordered list of folders: VESTREL_DATA_DIR, then the
 * user's data folder, then the program folder. It also loads lang.ini and decodes its byte texts.
 * The std::string functions work on local path bytes, and the QString wrappers convert through
 * QFile::encodeName and decodeName, with ProgramFolder() as the last folder. ProgramFolder reads a
 * process-wide override, so SetProgramFolder must run before lookups for the override to count.
 * LoadLanguageTexts finds lang.ini through FindDataFile, and DecodeText takes the section that
 * LoadLanguageTexts chooses.
 */
#include "core/DataFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/LanguageChoice.h"
#include "core/Paths.h"
#include "core/platform/CodePages.h"
#include "core/platform/Files.h"

namespace vestrel {
namespace {

// An unset variable and one set to "" both come back empty, so callers treat the two alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A function-local static, made on first use; empty means no override.
QString& ProgramFolderOverride() {
  static QString folder;
  return folder;
}

// "" stays "" rather than becoming a lone "/", "a" becomes "a/", and "a/" is left as it is.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string UserDataFolder() {
  return platform::UserDataFolder();
}

std::string UserStateFolder() {
  return platform::UserStateFolder();
}

std::vector<std::string> DataSearchFolders(const std::string& programFolder) {
  std::vector<std::string> folders;
  if (const std::string overridden = Env("VESTREL_DATA_DIR"); !overridden.empty()) {
    std::error_code error;
    // If making the path absolute fails, the variable's text is used as given, so the folder is
    // never dropped.
    const std::filesystem::path absolute = std::filesystem::absolute(FsPath(overridden), error);
    folders.push_back(WithSeparator(error ? overridden : Utf8Path(absolute.lexically_normal())));
  }
  // Taken as returned, since UserDataFolder already ends in a separator; skipped when empty.
  if (std::string user = UserDataFolder(); !user.empty()) folders.push_back(std::move(user));
  folders.push_back(WithSeparator(programFolder));
  return folders;
}

std::string FindDataFile(const std::vector<std::string>& folders, const std::string& name) {
  for (const std::string& folder : folders) {
    // The error_code form keeps is_regular_file from throwing, so a folder that cannot be looked
    // into counts as not holding the file.
    std::error_code error;
    const std::string path = folder + name;
    // Only a regular file: a pipe or a device in its place would stall whoever reads it.
    if (std::filesystem::is_regular_file(FsPath(path), error)) return path;
  }
  return {};
}

std::string DataFileFolder(const std::vector<std::string>& folders, const std::string& name) {
  const std::string path = FindDataFile(folders, name);
  // The found path is folder plus name, so cutting name's length gives the folder back: "/b/x.ini"
  // less "x.ini" is "/b/".
  if (!path.empty()) return path.substr(0, path.size() - name.size());
  // DataSearchFolders always ends with the program folder, so a missing file points there.
  return folders.empty() ? std::string() : folders.back();
}

QString ProgramFolder() {
  const QString& overridden = ProgramFolderOverride();
  return overridden.isEmpty() ? QCoreApplication::applicationDirPath() : overridden;
}

void SetProgramFolder(const QString& folder) {
  ProgramFolderOverride() = folder;
}

std::vector<std::string> DataFolders() {
  return DataSearchFolders(QFile::encodeName(ProgramFolder()).toStdString());
}

QString FindDataFile(const QString& name) {
  // An empty std::string result decodes to an empty QString.
  return QFile::decodeName(QByteArray::fromStdString(
      FindDataFile(DataFolders(), QFile::encodeName(name).toStdString())));
}

QString DataDir() {
  const QString overridden = qEnvironmentVariable("VESTREL_DATA_DIR");
  // Unlike DataFolders, this leaves out the user's data folder; QDir::absolutePath gives no
  // trailing slash, hence the check below.
  QString dir = overridden.isEmpty() ? ProgramFolder() : QDir(overridden).absolutePath();
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}

IniFile LoadIniFile(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // The byte count is passed explicitly so an embedded NUL stays in the name, and IniFile::Load
  // then rejects the name instead of opening a shortened path.
  return IniFile::Load(std::string(name.constData(), static_cast<size_t>(name.size())));
}

LanguageTexts LoadLanguageTexts() {
  LanguageTexts texts;
  const QString langIni = FindDataFile(QStringLiteral("lang.ini"));
  // With no lang.ini, LangIni stays empty and lang_select reads as its default 2.
  if (!langIni.isEmpty()) texts.LangIni = LoadIniFile(langIni);
  // The user's own choice, else their system's language, else what the installed file selects.
  texts.LangSelect =
      ChooseLangSelect(ReadLanguageChoice(LanguageChoicePath()), SystemLocaleName(),
                       static_cast<uint8_t>(texts.LangIni.ReadInteger("set", "lang_select", 2)));
  // Only 1 picks "chinese"; 0, 2 or any other value gives "english".
  texts.LangSection = texts.LangSelect == 1 ? "chinese" : "english";
  return texts;
}

QString DecodeText(const std::string& bytes, const std::string& langSection) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Stateless, so each decode stands alone and hasError reflects only these bytes.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  // Files written by the older tools are in the code page of their language.
  const char* codePage = langSection == "chinese" ? "GB18030" : "windows-1252";
  QStringDecoder legacy(codePage, QStringDecoder::Flag::Stateless);
  // Example: the lone byte 0xE9 is not valid UTF-8, and in an "english" text Windows-1252 turns it
  // into "é".
  if (legacy.isValid()) return legacy.decode(view);
  // Tried when Qt has no codec of that name; the Latin-1 step after it maps each byte to one
  // character and cannot fail.
  if (std::optional<QString> decoded = platform::DecodeCodePage(view, codePage)) return *decoded;
  return QString::fromLatin1(view);
}

}  // namespace vestrel
