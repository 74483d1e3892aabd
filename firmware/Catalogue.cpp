#include "firmware/Catalogue.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>

#include "core/DiagnosticLog.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "firmware/Sqlite.h"

namespace vestrel {

namespace {

void Note(const std::string& text) {
  if (DiagnosticLog* log = ActiveDiagnosticLog()) log->Event(text);
}

// The tables the queries read. Each must be a table stored in the file: a view or a virtual
// table of the same name could compute rows without end.
constexpr const char* kCatalogueTables[] = {"splash", "controller", "software", "dbversion"};

// The name of a table the queries use that is not a stored table; "" when there is none (a
// missing table or a schema that cannot be read is left to the queries, which fail as usual).
std::string NotARealTable(const sqlite::Database& db) {
  sqlite::Statement schema;
  if (!schema.Prepare(db,
                      "select name, type, coalesce(sql, '') from sqlite_master where "
                      "lower(name) in ('splash', 'controller', 'software', 'dbversion')"))
    return {};
  while (schema.Step() == SQLITE_ROW) {
    const std::string type = schema.ColumnText(1);
    std::string sql = schema.ColumnText(2).substr(0, 32);
    for (char& c : sql)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (type == "table" && sql.find("virtual") == std::string::npos) continue;
    std::string name = schema.ColumnText(0);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* table : kCatalogueTables)
      if (name == table) return name;
  }
  return {};
}

enum class CatalogueOpen { Opened, OpenFailed, NotATable };

// Opens the catalogue for reading only, with its work bounded, and checks its tables.
CatalogueOpen OpenCatalogue(const std::string& path, sqlite::Database& db, std::string& problem) {
  if (!db.OpenReadOnly(path)) return CatalogueOpen::OpenFailed;
  problem = NotARealTable(db);
  if (problem.empty()) return CatalogueOpen::Opened;
  Note("catalogue " + path + ": \"" + problem + "\" is not a stored table; the file is not used");
  db.Close();
  return CatalogueOpen::NotATable;
}

std::string CatalogueProblemText(const LanguageTexts& texts, const std::string& table) {
  std::string text = texts.Lookup("catalogue_not_table",
                                  "The catalogue settings.db3 is not used: %1 is not a table.");
  if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, table);
  return text;
}

std::string WorkLimitText(const LanguageTexts& texts) {
  return texts.Lookup("catalogue_work_limit",
                      "The catalogue settings.db3 is not used: reading it took far more work "
                      "than a catalogue needs.");
}

// Why the file at `path` could not be opened as a database.
std::string UnopenedReason(const LanguageTexts& texts, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(FsPath(path), error))
    return texts.Lookup("catalogue_why_not_file", "it is not a regular file");
  errno = 0;
  const std::ifstream in(FsPath(path), std::ios::binary);
  const int why = errno;
  return FillIn(texts.Lookup("catalogue_why_unreadable", "it cannot be read (%1)"),
                {!in.is_open() && why != 0 ? std::string(std::strerror(why))
                                           : std::string("the database library refused it")});
}

// Why a query the check needs failed on an open database.
std::string QueryFailedReason(const LanguageTexts& texts, const sqlite::Database& db) {
  if (db.WorkLimitReached())
    return texts.Lookup("catalogue_why_work_limit",
                        "reading it took far more work than a catalogue needs");
  switch (sqlite3_errcode(db.Handle()) & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return texts.Lookup("catalogue_why_locked", "another program holds it locked");
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return FillIn(texts.Lookup("catalogue_why_unreadable", "it cannot be read (%1)"),
                    {db.ErrorMessage()});
    default:
      return FillIn(texts.Lookup("catalogue_why_not_catalogue", "it is not a catalogue (%1)"),
                    {db.ErrorMessage()});
  }
}

// At most `limit` bytes, cut before a UTF-8 sequence that would not fit whole.
std::string Bounded(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text;
}

}  // namespace

bool IsHiddenLabel(const std::string& label) {
  // A zero byte ends the label wherever it is shown or handed on as a C string, so the part before
  // it must not be a hidden label either ("V2@" followed by a zero byte and more).
  const auto hidden = [](std::string_view text) {
    return text.empty() || text.back() == '@' || text.back() == '$';
  };
  return hidden(label) || hidden(std::string_view(label).substr(0, label.find('\0')));
}

std::string CheckDatabase(SessionState& state, Screen& screen, const LanguageTexts& texts,
                          const std::string& dataFolder) {
  if (state.FamilyTitle.empty()) return {};
  const std::string path = dataFolder + kCatalogueFileName;
  std::error_code error;
  if (!std::filesystem::exists(FsPath(path), error)) return {};

  screen.SetVersionCaption("");
  try {
    sqlite::Database db;
    std::string problem;
    switch (OpenCatalogue(path, db, problem)) {
      case CatalogueOpen::Opened:
        break;
      case CatalogueOpen::OpenFailed:
        return UnopenedReason(texts, path);
      case CatalogueOpen::NotATable:
        ShowStatus(screen, CatalogueProblemText(texts, problem), StatusMode::Line);
        return FillIn(texts.Lookup("catalogue_why_not_table", "%1 in it is not a stored table"),
                      {problem});
    }
    sqlite::Statement family;
    if (!family.Prepare(db, CatalogueSql::kFamilyCheck)) {
      ShowStatus(screen, kNoEscDataText, StatusMode::Line);
      return QueryFailedReason(texts, db);
    }
    if (!family.BindText(1, state.FamilyTitle)) return {};
    if (const int rc = family.Step(); rc != SQLITE_ROW) {
      if (db.WorkLimitReached()) ShowStatus(screen, WorkLimitText(texts), StatusMode::Line);
      // No row: a catalogue that does not know the family, which is no fault of the file.
      return rc == SQLITE_DONE ? std::string() : QueryFailedReason(texts, db);
    }
    family.Finalize();
    state.DbPath = path;

    sqlite::Statement version;
    if (!version.Prepare(db, CatalogueSql::kCatalogueVersion)) return {};
    if (version.Step() == SQLITE_ROW) {
      // A version label is a few characters; a long text would only stall the window that
      // shows it.
      state.DbVersion = Bounded(version.ColumnText(0), kCatalogueVersionLimit);
      screen.SetVersionCaption(texts.Lookup("lversion", kDefaultVersionCaption) + state.DbVersion);
    } else if (db.WorkLimitReached()) {
      ShowStatus(screen, WorkLimitText(texts), StatusMode::Line);
    }
  } catch (const std::bad_alloc&) {
    // Ends silently; the statements and the database are released by their owners.
  }
  return {};
}

bool ReadCatalogueSummary(const std::string& path, CatalogueSummary& summary) {
  summary = {};
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(FsPath(path), error)) return false;
    sqlite::Database db;
    std::string problem;
    if (OpenCatalogue(path, db, problem) != CatalogueOpen::Opened) return false;
    // The queries the tool runs on a catalogue must all be understood by this file.
    for (const char* sql :
         {CatalogueSql::kFamilyCheck, CatalogueSql::kSoftwareList, CatalogueSql::kProgramQuery}) {
      sqlite::Statement check;
      if (!check.Prepare(db, sql)) return false;
    }
    sqlite::Statement version;
    if (!version.Prepare(db, CatalogueSql::kCatalogueVersion) || version.Step() != SQLITE_ROW)
      return false;
    summary.version = Bounded(version.ColumnText(0), kCatalogueVersionLimit);
    version.Finalize();
    sqlite::Statement families;
    if (!families.Prepare(db, "select title from splash order by title")) return false;
    while (summary.families.size() < kSummaryFamilyLimit && families.Step() == SQLITE_ROW)
      summary.families.push_back(Bounded(families.ColumnText(0), kLabelLimit));
    if (db.WorkLimitReached() || summary.version.empty() || summary.families.empty()) {
      summary = {};
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    summary = {};
    return false;
  }
}

std::vector<std::string> LoadSoftwareList(SessionState& state, Screen& screen) {
  std::vector<std::string> labels;
  state.FamilyTitle = TrimControl(state.FamilyTitle);
  state.ControllerName = TrimControl(state.ControllerName);
  state.DriverVersion = TrimControl(state.DriverVersion);
  try {
    sqlite::Database db;
    std::string problem;
    if (state.DbPath.empty() || OpenCatalogue(state.DbPath, db, problem) != CatalogueOpen::Opened)
      return labels;
    sqlite::Statement list;
    if (!list.Prepare(db, CatalogueSql::kSoftwareList)) return labels;
    if (!list.BindText(1, state.ControllerName) || !list.BindText(2, state.FamilyTitle))
      return labels;

    screen.ClearSoftware();
    // The list holds what a user can choose from: a bounded number of labels of a bounded length.
    int listed = 0;
    while (listed < kSoftwareListLimit && list.Step() == SQLITE_ROW) {
      std::string label = list.ColumnText(1);
      if (IsHiddenLabel(label) || label.size() > kLabelLimit) continue;
      screen.AddSoftware(label);
      labels.push_back(std::move(label));
      ++listed;
    }
    if (db.WorkLimitReached())
      Note("catalogue " + state.DbPath + ": the version list was cut short");
    list.Finalize();

    const bool any = screen.SoftwareCount() > 0;
    screen.SetLampColour(Lamp::Shape1, any ? Colour::Lime : Colour::DarkGreen);
    for (Button button : {Button::btnUpdate, Button::btnDefault, Button::btnUpdateFirmware})
      screen.SetButtonEnabled(button, any);
    screen.SetSoftwareIndex(any ? 0 : -1);
    screen.SetSoftwareEnabled(any);
  } catch (const std::bad_alloc&) {
  }
  return labels;
}

std::string QueryProgram(const std::string& dbPath, const std::string& controllerName,
                         const std::string& familyTitle, const std::string& label,
                         const ReleaseRowHandler& onRow) {
  sqlite::Database db;
  std::string problem;
  // An empty path would open a temporary database; it names no catalogue.
  if (dbPath.empty() || OpenCatalogue(dbPath, db, problem) != CatalogueOpen::Opened)
    return ProgramQueryResult::kOpenDatabaseFail;
  sqlite::Statement query;
  if (!query.Prepare(db, CatalogueSql::kProgramQuery)) return ProgramQueryResult::kSqlParseError;
  if (!query.BindText(1, controllerName) || !query.BindText(2, familyTitle) ||
      !query.BindText(3, label))
    return ProgramQueryResult::kExecuteQueryFail;
  const int rc = query.Step();
  if (rc == SQLITE_DONE) return ProgramQueryResult::kProgramNotFound;
  if (rc != SQLITE_ROW) {
    if (db.WorkLimitReached()) Note("catalogue " + dbPath + ": the program query was stopped");
    return ProgramQueryResult::kExecuteQueryFail;
  }
  const std::string version = query.ColumnText(0);
  const std::span<const uint8_t> package = query.ColumnBlob(1);
  if (onRow) onRow(version, package);
  return {};
}

}  // namespace vestrel
