/*
 * Copies a catalogue file, and the upgrade rules beside it when they are present, into a new
 * import folder under the user's catalogues folder. It then switches to that folder by rewriting
 * catalogues/current with the folder's name. Readers resolve the catalogue by reading that name
 * back, checking it against the import-name pattern, and checking that the folder is a real
 * directory holding a catalogue file. A failure after the folder is made removes it again; after
 * the switch, every other import except the previous current one is deleted.
 */
#include "stack/CatalogueImport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <system_error>

#include "core/DataFiles.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/SaveFile.h"
#include "core/Text.h"
#include "core/platform/Files.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// Replaces %1 with `first` and %2 with `second` in one left-to-right pass, so a substituted value
// is never expanded again and any other % sequence stays as it is. Example: "%1 at %2%" with a and
// b gives "a at b%".
std::string Fill(std::string text, const std::string& first, const std::string& second = {}) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      out += text[i + 1] == '1' ? first : second;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The whole of a regular file of at most `limit` bytes; false otherwise.
bool ReadWhole(const std::string& path, uintmax_t limit, std::string& bytes) {
  std::error_code error;
  if (!fs::is_regular_file(FsPath(path), error)) return false;
  const uintmax_t size = fs::file_size(FsPath(path), error);
  // The size is checked before reading and again after it, since the file can grow in between.
  if (error || size > limit) return false;
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && bytes.size() <= limit;
}

constexpr const char* kImportsFolder = "catalogues/";
constexpr const char* kCurrentImport = "current";
constexpr const char* kImportPrefix = "import-";

bool IsImportName(const std::string& name) {
  // A name must be longer than the prefix, start with it, be at most 64 characters and use only
  // digits, lowercase letters and hyphens, so a name read from disk cannot hold slashes or dots.
  if (name.size() <= std::string(kImportPrefix).size() || name.rfind(kImportPrefix, 0) != 0 ||
      name.size() > 64)
    return false;
  for (const char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// The import catalogues/current names under `folder`, or "" when it names none.
std::string CurrentImportName(const std::string& folder) {
  std::string text;
  if (!ReadWhole(folder + kImportsFolder + kCurrentImport, 128, text)) return {};
  // Trailing newlines and carriage returns are stripped, matching the name plus newline that
  // ImportCatalogue writes.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return IsImportName(text) ? text : std::string();
}

// A folder name no earlier import used: the time, then a random part.
std::string NewImportName() {
  using namespace std::chrono;
  // The stamp is year, month and day, then hours, minutes and seconds of system-clock time, giving
  // import-YYYYMMDD-HHMMSS-xxxxxx with six hex digits, which all pass IsImportName.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  // The generator is seeded once per process; the random part separates imports made within the
  // same second.
  static std::mt19937 random(std::random_device{}());
  char tail[16];
  std::snprintf(tail, sizeof tail, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
  return std::string(kImportPrefix) + stamp + "-" + tail;
}

// Removes the imports under `imports` other than `keep` (each a real folder: a link of such a name
// is removed as a link, never followed).
void RemoveImportsBut(const std::string& imports, const std::vector<std::string>& keep) {
  std::error_code error;
  fs::directory_iterator it(FsPath(imports), error);
  if (error) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = Utf8Path(entry.path().filename());
    // Only entries that match the import-name pattern are touched, so the current file and
    // anything else in the folder stay.
    if (!IsImportName(name)) continue;
    bool kept = false;
    for (const std::string& k : keep)
      kept = kept || k == name;
    if (kept) continue;
    std::error_code removeError;
    if (entry.is_symlink(removeError))
      fs::remove(entry.path(), removeError);
    else
      fs::remove_all(entry.path(), removeError);
  }
}

}  // namespace

std::string ImportedCatalogueFolder(const std::string& folder) {
  const std::string name = CurrentImportName(folder);
  if (name.empty()) return {};
  const std::string imported = folder + kImportsFolder + name + "/";
  std::error_code error;
  // symlink_status makes a link named like an import fail the directory check instead of being
  // followed.
  if (!fs::is_directory(fs::symlink_status(FsPath(folder + kImportsFolder + name), error)) ||
      !fs::is_regular_file(FsPath(imported + kCatalogueFileName), error))
    return {};
  return imported;
}

std::string CatalogueFolder(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (std::string imported = ImportedCatalogueFolder(folder); !imported.empty()) return imported;
    if (!FindDataFile({folder}, kCatalogueFileName).empty()) return folder;
  }
  // When no folder holds a catalogue, the last folder is returned; an empty list gives an empty
  // string.
  return folders.empty() ? std::string() : folders.back();
}

CatalogueImport ImportCatalogue(const std::string& source, const std::string& userFolder,
                                const LanguageTexts& texts) {
  CatalogueImport result;
  std::string made;  // the new import's folder, removed again on any failure
  const auto fail = [&](const std::string& text, const std::string& detail = {}) {
    if (!made.empty()) {
      std::error_code ignored;
      fs::remove_all(FsPath(made), ignored);
    }
    // The result is reset, so a failure reports only its message and never a partial summary.
    result = {};
    result.message = Fill(text, source, detail);
    return result;
  };
  const std::string notCatalogue = texts.Lookup(
      "catalogue_import_not_catalogue",
      "%1 is not a catalogue the tool can use (it needs a version and at least one family). "
      "Nothing was changed.");
  const std::string cannotCopy =
      texts.Lookup("catalogue_import_failed", "%1 could not be copied to your folder: %2");
  if (userFolder.empty())
    return fail(
        texts.Lookup("catalogue_import_no_folder",
                     "There is no folder of your own to keep a catalogue in (HOME is not set)."));

  std::string bytes;
  if (!ReadWhole(source, kCatalogueImportSizeLimit, bytes)) return fail(notCatalogue);

  // The rules that came with the catalogue belong with it: rules beside it that cannot be used
  // refuse the import (they may hold rules this catalogue needs).
  const std::string rulesSource = Utf8Path(FsPath(source).parent_path() / kVersionControlFileName);
  const UpgradeRules offeredRules = LoadUpgradeRules(rulesSource, texts);
  if (!offeredRules.error.empty())
    return fail(texts.Lookup("catalogue_import_rules_unusable",
                             "%1 was not taken: the upgrade rules beside it cannot be used. %2"),
                offeredRules.error);
  std::string rules;
  if (offeredRules.present && !ReadWhole(rulesSource, kIniFileSizeLimit, rules))
    return fail(cannotCopy, std::string(kVersionControlFileName));

  // A folder of its own for this import, beside the earlier ones.
  const std::string imports = userFolder + kImportsFolder;
  std::error_code error;
  // The user folder is created first so that the catalogues folder beneath it can be made; a
  // catalogues folder that already exists is accepted.
  fs::create_directories(FsPath(userFolder), error);
  if (const int status = platform::MakeUserFolder(imports); status != 0 && status != EEXIST)
    return fail(cannotCopy, std::error_code(status, std::generic_category()).message());
  // Checked without following links, so a catalogues entry that is a link or a file refuses the
  // import.
  if (!fs::is_directory(fs::symlink_status(FsPath(userFolder + "catalogues"), error)))
    return fail(cannotCopy, std::make_error_code(std::errc::not_a_directory).message());
  std::string name;
  // Up to 16 names are tried: a name already taken gives EEXIST and another is drawn, while any
  // other error ends the import.
  for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
    name = NewImportName();
    const int status = platform::MakeUserFolder(imports + name);
    if (status == 0)
      made = imports + name;
    else if (status != EEXIST)
      return fail(cannotCopy, std::error_code(status, std::generic_category()).message());
  }
  if (made.empty()) return fail(cannotCopy, imports);

  const std::string target = made + "/" + kCatalogueFileName;
  const SaveResult saved = SaveFileWhole(target, bytes);
  if (!saved.ok()) return fail(cannotCopy, SaveErrorText(saved, texts));
  // The summary is read from the copy just written, so the check covers exactly the file that will
  // be used; a copy that fails it goes with the removed folder.
  if (!ReadCatalogueSummary(target, result.summary)) return fail(notCatalogue);
  if (offeredRules.present) {
    const SaveResult rulesSaved = SaveFileWhole(made + "/" + kVersionControlFileName, rules);
    if (!rulesSaved.ok()) return fail(cannotCopy, SaveErrorText(rulesSaved, texts));
  }

  // Both are on the disk: one replacement of catalogues/current switches to the new pair.
  const std::string before = CurrentImportName(userFolder);
  // If this write fails, catalogues/current still names the earlier import and the new folder is
  // removed.
  const SaveResult switched = SaveFileWhole(imports + kCurrentImport, name + "\n");
  if (!switched.ok()) return fail(cannotCopy, SaveErrorText(switched, texts));
  // Cleanup errors are ignored: the switch has already happened, so the import counts as done.
  RemoveImportsBut(imports, {name, before});

  result.ok = true;
  result.rulesCopied = offeredRules.present;
  result.catalogue = target;
  std::string families;
  for (const std::string& family : result.summary.families)
    families += (families.empty() ? "" : ", ") + Unambiguous(family);
  result.message = Fill(texts.Lookup("catalogue_import_done",
                                     "The catalogue version %1 (families: %2) is now in use."),
                        result.summary.version, families);
  result.message +=
      " " + (result.rulesCopied ? texts.Lookup("catalogue_import_rules",
                                               "The upgrade rules beside it were copied as well.")
                                : texts.Lookup("catalogue_import_no_rules",
                                               "No upgrade rules came with this catalogue: none "
                                               "apply to it."));
  result.message += " " + Fill(texts.Lookup("catalogue_import_where", "It is kept in %1"), target);
  return result;
}

}  // namespace vestrel
