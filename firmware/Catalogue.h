// The firmware catalogue settings.db3: which families and controllers the tool knows, the
// releases of each controller, and each release's encrypted package. Every operation opens the
// file, runs its queries and closes it again; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"

namespace vestrel {

inline constexpr const char* kCatalogueFileName = "settings.db3";

// The queries, byte for byte (the double space in the program query belongs to it).
namespace CatalogueSql {
inline constexpr const char* kFamilyCheck = "select * from splash where title=?";
inline constexpr const char* kCatalogueVersion = "select a.name,'ok' as value from dbversion a";
inline constexpr const char* kSoftwareList =
    "select a.key,a.bootloader_version from software a left join controller b on "
    "a.controller_key=b.key left join splash c on b.splash_key=c.key where b.name=? and "
    "c.title=? order by a.key desc";
inline constexpr const char* kProgramQuery =
    "select a.version,a.bootloader from software a left join controller b on "
    "a.controller_key=b.key left join splash c on b.splash_key=c.key where b.name=? and "
    "c.title=?  and a.bootloader_version=? order by a.key desc";
}  // namespace CatalogueSql

inline constexpr const char* kDefaultVersionCaption = "Korvane  Vestrel Version";
inline constexpr const char* kNoEscDataText = "no ESC data found at DB!";

// Bounds on what is taken from the catalogue for the window: the catalogue version text (bytes),
// the number of labels in the version list, and the length of a label that is listed.
inline constexpr size_t kCatalogueVersionLimit = 64;
inline constexpr int kSoftwareListLimit = 1000;
inline constexpr size_t kLabelLimit = 256;

// Result texts of the program query; "" is success.
namespace ProgramQueryResult {
inline constexpr const char* kOpenDatabaseFail = "Open Database Fail.";
inline constexpr const char* kSqlParseError = "SQL parse Error.";
inline constexpr const char* kProgramNotFound = "Program not found.";
inline constexpr const char* kExecuteQueryFail = "Execute Query Fail.";
}  // namespace ProgramQueryResult

// Looks for settings.db3 in `dataFolder` (with its trailing separator). When it knows the current
// family, remembers its path in DbPath and shows the catalogue version in lVersion.
//
// Every operation here opens the catalogue for reading only, with its work bounded, and uses it
// only when the tables it reads are tables stored in the file (not views or virtual tables). A
// refused catalogue, or one whose reading was stopped by the bound, is named in the status line by
// CheckDatabase; the program query then fails with "Open Database Fail." or "Execute Query Fail."
//
// Returns why a settings.db3 that is there cannot be used (in the chosen language: not a regular
// file, unreadable, not a catalogue, a table that is not stored, too much work), so that a front
// end never says "not listed" of an ESC the catalogue was never read for; "" when the file was
// used, is not there, or simply does not know the family.
std::string CheckDatabase(SessionState& state, Screen& screen, const LanguageTexts& texts,
                          const std::string& dataFolder);

// Fills cbSoftware with the visible releases of the identified controller (highest key first,
// labels that are empty or end in "@" or "$", also before a zero byte, left out) and sets the lamp
// Shape1, the three command buttons and cbSoftware by whether the list is empty. Trims the identity
// texts in place. Returns the labels listed, in the list's order.
std::vector<std::string> LoadSoftwareList(SessionState& state, Screen& screen);

// What a file offered as a catalogue holds: its version name and its families (at most
// kSummaryFamilyLimit of them, each bounded like a label).
struct CatalogueSummary {
  std::string version;
  std::vector<std::string> families;
};
inline constexpr size_t kSummaryFamilyLimit = 100;

// Reads the summary of the catalogue at `path`, read-only and with its work bounded. False when the
// file is no catalogue: not a database, a table the tool reads missing or not a stored table, no
// version, or no family.
bool ReadCatalogueSummary(const std::string& path, CatalogueSummary& summary);

// A label that the version list never shows.
bool IsHiddenLabel(const std::string& label);

// Runs the program query for (controller, family, label) on the catalogue at `dbPath`. When a
// release matches (the one with the highest key), `onRow` runs with its version text and package
// while the statement is still open: the package bytes are valid only during that call. Returns
// "" when a row came and `onRow` ran, else one of ProgramQueryResult. Should `onRow` throw, the
// statement and the database are released before the exception leaves.
using ReleaseRowHandler =
    std::function<void(const std::string& version, std::span<const uint8_t> package)>;
std::string QueryProgram(const std::string& dbPath, const std::string& controllerName,
                         const std::string& familyTitle, const std::string& label,
                         const ReleaseRowHandler& onRow);

}  // namespace vestrel
