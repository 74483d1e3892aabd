// Adding a catalogue the user chose: checked for what a catalogue holds, then copied, with the
// upgrade rules found beside it, into the user's data folder, where it comes before the one the
// tool was installed with.
#pragma once

#include <cstdint>
#include <string>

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
};

// Copies the catalogue at `source` to `userFolder` (with its trailing separator; made when
// missing) as settings.db3, and a version_control.ini beside `source` with it. The copy is
// checked, not the source, so a file that changes meanwhile is judged by what was copied; a copy
// that is no catalogue is removed and the catalogue there before stays as it was.
CatalogueImport ImportCatalogue(const std::string& source, const std::string& userFolder,
                                const LanguageTexts& texts);

}  // namespace vestrel
