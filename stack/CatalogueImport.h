// Adding a catalogue the user chose: checked for what a catalogue holds, then copied, with the
// upgrade rules found beside it, into the user's data folder, where it comes before the one the
// tool was installed with.
//
// Each import is a folder of its own, catalogues/import-<time>-<random>/ in the user's data
// folder, holding the catalogue and the rules that came with it (or none). The file
// catalogues/current names the import in use; it is replaced in one step once both files of the
// new import are on the disk, so the tool reads either the old pair or the new one, never the new
// catalogue with the old rules. The import before stays (a program started meanwhile may be
// reading it); older ones are removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Texts.h"
#include "firmware/Catalogue.h"

namespace vestrel {

// A catalogue larger than this is refused: the largest known ones are a few megabytes.
inline constexpr uintmax_t kCatalogueImportSizeLimit = 256u * 1024 * 1024;

struct CatalogueImport {
  bool ok = false;
  std::string message;  // what happened, for the user, in the language of the texts
  CatalogueSummary summary;
  bool rulesCopied = false;  // a version_control.ini lay beside the file and was copied as well
  std::string catalogue;     // the copy now in use
};

// The folder, with its separator, of the catalogue in use among `folders` (looked at in order):
// in each, the import catalogues/current names comes first, then a settings.db3 of its own. When
// none holds a catalogue, the last folder, where one is looked for last.
std::string CatalogueFolder(const std::vector<std::string>& folders);

// The folder (with its separator) of the import in use under `folder`, or "" when there is none
// (no catalogues/current, a name that is not one of the imports', or a folder without a catalogue).
std::string ImportedCatalogueFolder(const std::string& folder);

// Copies the catalogue at `source` into a new import under `userFolder` (with its trailing
// separator; made when missing) as settings.db3, and a version_control.ini beside `source` with
// it, then makes that import the one in use. The copy is checked, not the source, so a file that
// changes meanwhile is judged by what was copied; on any failure the new folder is removed and the
// catalogue in use before stays in use.
CatalogueImport ImportCatalogue(const std::string& source, const std::string& userFolder,
                                const LanguageTexts& texts);

}  // namespace vestrel
