/*
 * Produces the notice shown when the adaptor cannot be opened, together with the command that
 * installs its udev rule. UdevSetupCommand looks next to the executable, first for the installed
 * setup program and then for the source tree's script. PermissionNoticeText fits that command, or
 * the manual steps, into translated lines.
 */
#include "app/AccessNotice.h"

#include <QDir>
#include <QFileInfo>

#include "app/Language.h"

namespace vestrel::app {
namespace {

// Folders that sudo searches on Debian (secure_path): a command there needs no path.
bool OnSudoPath(const QString& dir) {
  static const QStringList kSearched = {
      QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin"),
      QStringLiteral("/usr/sbin"),       QStringLiteral("/usr/bin"),
      QStringLiteral("/sbin"),           QStringLiteral("/bin")};
  // cleanPath drops a trailing slash or "..", so "/usr/bin/" still matches.
  return kSearched.contains(QDir::cleanPath(dir));
}

QString Quoted(const QString& path) {
  // Paths with blanks or shell characters are quoted, so the line can be pasted as it stands.
  static const QString kPlain =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+");
  // A single character outside kPlain quotes the whole path.
  for (const QChar c : path)
    if (!kPlain.contains(c)) return QLatin1Char('\'') + path + QLatin1Char('\'');
  return path;
}

}  // namespace

QString UdevSetupCommand(const QString& appDir) {
  const QDir dir(appDir);
  // Installed: <prefix>/lib/vestrel/vestrel and <prefix>/bin/vestrel-udev-setup.
  const QFileInfo installed(dir.filePath(QStringLiteral("../../bin/vestrel-udev-setup")));
  if (installed.isFile() && installed.isExecutable()) {
    const QString bin = installed.canonicalPath();
    // A folder sudo searches needs only the bare name. Anywhere else gets the full canonical path,
    // with symlinks and ".." resolved.
    return OnSudoPath(bin) ? QStringLiteral("vestrel-udev-setup")
                           : Quoted(installed.canonicalFilePath());
  }
  // Built in a folder of the source tree: <source>/<build>/bin/vestrel.
  const QFileInfo script(dir.filePath(QStringLiteral("../../scripts/install-udev-rule")));
  if (script.isFile() && script.isExecutable()) return Quoted(script.canonicalFilePath());
  // An empty result makes PermissionNoticeText give the manual instructions.
  return {};
}

QString PermissionNoticeText(const QString& command, const vestrel::LanguageTexts& texts) {
  // Looks up a translated text by key, falling back to the English one, and decodes it in the
  // language's section.
  const auto text = [&](const char* key, const char* english) {
    return DecodeText(texts.Lookup(key, english), texts.LangSection);
  };
  const QString problem =
      text("notice_no_permission", "The adaptor was found but cannot be opened (no permission).") +
      QLatin1Char('\n');
  if (command.isEmpty())
    return problem + text("notice_no_permission_manual",
                          "Install the udev rule 70-vestrel-adaptor.rules as described in "
                          "docs/linux-access.md, then unplug the adaptor and plug it in again.");
  // %1 takes the command as UdevSetupCommand gives it, already quoted where needed.
  return problem + text("notice_no_permission_run", "Run: sudo %1").arg(command) +
         QLatin1Char('\n') +
         text("notice_no_permission_replug",
              "If this notice stays afterwards, unplug the adaptor and plug it in again.");
}

}  // namespace vestrel::app
