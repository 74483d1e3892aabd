#include "firmware/Catalogue.h"

#include <sqlite3.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "core/Text.h"
#include "firmware/Sqlite.h"

namespace vestrel {

bool IsHiddenLabel(const std::string& label) {
  return label.empty() || label.back() == '@' || label.back() == '$';
}

void CheckDatabase(SessionState& state, Screen& screen, const LanguageTexts& texts,
                   const std::string& dataFolder) {
  if (state.FamilyTitle.empty()) return;
  const std::string path = dataFolder + kCatalogueFileName;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;

  screen.SetVersionCaption("");
  try {
    sqlite::Database db;
    if (!db.Open(path)) return;
    sqlite::Statement family;
    if (!family.Prepare(db, CatalogueSql::kFamilyCheck)) {
      ShowStatus(screen, kNoEscDataText, 0);
      return;
    }
    if (!family.BindText(1, state.FamilyTitle) || family.Step() != SQLITE_ROW) return;
    family.Finalize();
    state.DbPath = path;

    sqlite::Statement version;
    if (!version.Prepare(db, CatalogueSql::kCatalogueVersion)) return;
    if (version.Step() == SQLITE_ROW) {
      state.DbVersion = version.ColumnText(0);
      screen.SetVersionCaption(texts.Lookup("lversion", kDefaultVersionCaption) + state.DbVersion);
    }
  } catch (const std::bad_alloc&) {
    // Ends silently; the statements and the database are released by their owners.
  }
}

void LoadSoftwareList(SessionState& state, Screen& screen) {
  state.FamilyTitle = TrimControl(state.FamilyTitle);
  state.ControllerName = TrimControl(state.ControllerName);
  state.DriverVersion = TrimControl(state.DriverVersion);
  try {
    sqlite::Database db;
    if (state.DbPath.empty() || !db.Open(state.DbPath)) return;
    sqlite::Statement list;
    if (!list.Prepare(db, CatalogueSql::kSoftwareList)) return;
    if (!list.BindText(1, state.ControllerName) || !list.BindText(2, state.FamilyTitle)) return;

    screen.ClearSoftware();
    while (list.Step() == SQLITE_ROW) {
      std::string label = list.ColumnText(1);
      if (!IsHiddenLabel(label)) screen.AddSoftware(label);
    }
    list.Finalize();

    const bool any = screen.SoftwareCount() > 0;
    screen.SetLampColour(Lamp::Shape1, any ? Colour::Lime : Colour::DarkGreen);
    for (Button button : {Button::btnUpdate, Button::btnDefault, Button::btnUpdateFirmware})
      screen.SetButtonEnabled(button, any);
    screen.SetSoftwareIndex(any ? 0 : -1);
    screen.SetSoftwareEnabled(any);
  } catch (const std::bad_alloc&) {
  }
}

std::string QueryProgram(const std::string& dbPath, const std::string& controllerName,
                         const std::string& familyTitle, const std::string& label,
                         const ReleaseRowHandler& onRow) {
  sqlite::Database db;
  // An empty path would open a temporary database; it names no catalogue.
  if (dbPath.empty() || !db.Open(dbPath)) return ProgramQueryResult::kOpenDatabaseFail;
  sqlite::Statement query;
  if (!query.Prepare(db, CatalogueSql::kProgramQuery)) return ProgramQueryResult::kSqlParseError;
  if (!query.BindText(1, controllerName) || !query.BindText(2, familyTitle) ||
      !query.BindText(3, label))
    return ProgramQueryResult::kExecuteQueryFail;
  const int rc = query.Step();
  if (rc == SQLITE_DONE) return ProgramQueryResult::kProgramNotFound;
  if (rc != SQLITE_ROW) return ProgramQueryResult::kExecuteQueryFail;
  const std::string version = query.ColumnText(0);
  const std::span<const uint8_t> package = query.ColumnBlob(1);
  if (onRow) onRow(version, package);
  return {};
}

}  // namespace vestrel
