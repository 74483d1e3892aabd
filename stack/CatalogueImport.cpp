#include "stack/CatalogueImport.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>

#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/SaveFile.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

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
  if (error || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && bytes.size() <= limit;
}

}  // namespace

CatalogueImport ImportCatalogue(const std::string& source, const std::string& userFolder,
                                const LanguageTexts& texts) {
  CatalogueImport result;
  const auto fail = [&](const std::string& text, const std::string& detail = {}) {
    result.ok = false;
    result.summary = {};
    result.rulesCopied = false;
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

  std::error_code error;
  fs::create_directories(FsPath(userFolder), error);
  const std::string target = userFolder + kCatalogueFileName;
  const std::string staged = target + ".new";
  const SaveResult saved = SaveFileWhole(staged, bytes);
  if (!saved.ok()) return fail(cannotCopy, SaveErrorText(saved, texts));

  if (!ReadCatalogueSummary(staged, result.summary)) {
    fs::remove(FsPath(staged), error);
    return fail(notCatalogue);
  }

  // The upgrade rules that came with the catalogue belong with it: catalogue and rules are one
  // pair, and no rules from an earlier import stay in force for this catalogue. Rules beside it
  // that cannot be used refuse the import (they may hold rules this catalogue needs).
  const std::string rulesSource = Utf8Path(FsPath(source).parent_path() / kVersionControlFileName);
  const UpgradeRules offeredRules = LoadUpgradeRules(rulesSource, texts);
  if (!offeredRules.error.empty()) {
    fs::remove(staged, error);
    return fail(texts.Lookup("catalogue_import_rules_unusable",
                             "%1 was not taken: the upgrade rules beside it cannot be used. %2"),
                offeredRules.error);
  }
  const std::string rulesTarget = userFolder + kVersionControlFileName;
  const std::string rulesStaged = rulesTarget + ".new";
  if (offeredRules.present) {
    std::string rules;
    const SaveResult rulesSaved = ReadWhole(rulesSource, kIniFileSizeLimit, rules)
                                      ? SaveFileWhole(rulesStaged, rules)
                                      : SaveResult{SaveError::Failed, EIO};
    if (!rulesSaved.ok()) {
      fs::remove(staged, error);
      fs::remove(rulesStaged, error);
      return fail(cannotCopy, SaveErrorText(rulesSaved, texts));
    }
  }
  // Both are in place: the rules first (or the old ones gone), then the catalogue.
  if (offeredRules.present) {
    fs::rename(rulesStaged, rulesTarget, error);
  } else if (fs::exists(fs::symlink_status(rulesTarget, error)) &&
             !fs::is_directory(fs::symlink_status(rulesTarget, error))) {
    fs::remove(rulesTarget, error);  // a link itself, never what it points to
  }
  if (error) {
    fs::remove(staged, error);
    fs::remove(rulesStaged, error);
    return fail(cannotCopy, error.message());
  }
  result.rulesCopied = offeredRules.present;
  fs::rename(staged, target, error);
  if (error) {
    fs::remove(FsPath(staged), error);
    return fail(cannotCopy, error.message());
  }

  std::string families;
  for (const std::string& family : result.summary.families)
    families += (families.empty() ? "" : ", ") + family;
  result.ok = true;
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
