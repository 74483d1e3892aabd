// Every text the sources look up in lang.ini has an English and a Chinese entry in the shipped
// file, so a user who chose Chinese never meets an English text the project added.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <set>
#include <string>

#include "core/IniFile.h"

namespace vestrel::testing {
namespace {

// Keys as the sources name them: Lookup("key", ...), Message("key"), LangText("key", ...), the
// command line's T("key", ...) and shown("key", ...), and its usage errors, returned as
// {"key", "English text", ...}.
std::set<std::string> KeysLookedUp(const QString& sourceDir) {
  static const QRegularExpression call(QStringLiteral(
      R"re((?:(?:\bLookup|\bMessage|\bLangText|\bT|\bshown)\(|\breturn\s*\{)\s*"([A-Za-z0-9_]+)")re"));
  std::set<std::string> keys;
  for (const char* folder :
       {"app", "core", "esc", "firmware", "upgrade", "link", "hid", "stack", "cli"}) {
    QDirIterator it(sourceDir + QLatin1Char('/') + QLatin1String(folder),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromUtf8(file.readAll());
      for (const auto& match : call.globalMatch(text))
        keys.insert(match.captured(1).toStdString());
    }
  }
  return keys;
}

TEST(LangKeys, EveryKeyTheCodeLooksUpHasAnEnglishAndAChineseEntry) {
  const QString source = QStringLiteral(VESTREL_SOURCE_DIR);
  QFile shipped(source + QStringLiteral("/data/lang.ini"));
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QByteArray bytes = shipped.readAll();
  const IniFile ini =
      IniFile::Parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));

  const std::set<std::string> keys = KeysLookedUp(source);
  // The window's own texts, the notices, the file actions, the catalogue import and the command
  // line's texts and usage errors at least.
  for (const char* known :
       {"title", "file_menu_open_catalogue", "notice_no_adaptor", "settings_saved",
        "catalogue_import_done", "upgrade_unconfirmed", "adaptor_held", "cli_adaptor_held",
        "cli_progress", "cli_try_help", "cli_no_command", "cli_unknown_option"})
    EXPECT_TRUE(keys.count(known)) << known << " was not found in the sources";
  EXPECT_GE(keys.size(), 45u);

  for (const std::string& key : keys) {
    // The result messages are looked up by the result text itself, which is also the default.
    const bool resultText = key.find('_') == std::string::npos && key != "title" && key != "file" &&
                            key != "device" && key != "help" && key != "image";
    if (resultText) continue;
    for (const char* section : {"english", "chinese"})
      EXPECT_FALSE(ini.ReadString(section, key, "").empty())
          << "[" << section << "] has no " << key;
  }
}

}  // namespace
}  // namespace vestrel::testing
