/*
 * Finds the catalogue release whose firmware package decodes to the two images the emulated ESC
 * received. FindReleaseByImages opens the SQLite file, runs one query for the controller and
 * family, decodes each release's package in the query's order and stops at the first exact match.
 * CheckCatalogue opens and prepares the same query without running it.
 * ReportReleaseLabelAfterUpgrade installs a callback that repeats the lookup after every upgrade.
 */
#include "emulator/CatalogueLookup.h"

#include <sqlite3.h>

#include <exception>
#include <utility>

#include "firmware/Package.h"
#include "firmware/Sqlite.h"

namespace vestrel::emu {

namespace {

// Every release of one controller in one family, hidden ones included, as the tool's program
// query would find them (highest key first).
constexpr const char* kReleasesQuery =
    "select a.bootloader_version,a.version,a.bootloader from software a left join controller b "
    "on a.controller_key=b.key left join splash c on b.splash_key=c.key where b.name=? and "
    "c.title=? order by a.key desc";

// Preparing the releases query is the test that the file is a catalogue. A file that opens but
// lacks the tables or columns fails here, with SQLite's message.
bool OpenCatalogue(const std::string& path, sqlite::Database& db, sqlite::Statement& query,
                   std::string* error) {
  if (path.empty() || !db.Open(path)) {
    *error = "cannot open the catalogue " + path;
    return false;
  }
  if (!query.Prepare(db, kReleasesQuery)) {
    *error = path + " is not a firmware catalogue (" + db.ErrorMessage() + ")";
    return false;
  }
  return true;
}

}  // namespace

CatalogueMatch FindReleaseByImages(const std::string& cataloguePath, const std::string& controller,
                                   const std::string& family, const std::vector<uint8_t>& image1,
                                   const std::vector<uint8_t>& image2) {
  CatalogueMatch match;
  try {
    sqlite::Database db;
    sqlite::Statement query;
    // A file that cannot be opened or prepared leaves `found` false and `releases` 0, with the
    // reason in `error`.
    if (!OpenCatalogue(cataloguePath, db, query, &match.error)) return match;
    if (!query.BindText(1, controller) || !query.BindText(2, family)) {
      match.error = "cannot query the catalogue " + cataloguePath;
      return match;
    }
    int rc;
    // Rows come highest key first, so when several releases hold the same images, the one with the
    // highest key wins.
    while ((rc = query.Step()) == SQLITE_ROW) {
      ++match.releases;
      const std::string version = query.ColumnText(1);
      // Column 1 is the version, which DecodePackage takes beside the package blob in column 2. A
      // non-empty `result` means the package did not decode.
      const DecodedPackage decoded = DecodePackage(query.ColumnBlob(2), version);
      if (!decoded.result.empty()) {
        ++match.undecodable;
        continue;
      }
      if (decoded.image1 == image1 && decoded.image2 == image2) {
        match.found = true;
        match.label = query.ColumnText(0);
        match.version = version;
        return match;
      }
    }
    // A step that ends in an error keeps the counts so far but sets `error`, so the caller reports
    // a read failure, not "no release".
    if (rc != SQLITE_DONE) match.error = "cannot read the catalogue " + cataloguePath;
  } catch (const std::exception& e) {
    // The match is reset so that counts from before the exception are not reported alongside the
    // message.
    match = CatalogueMatch{};
    match.error = std::string("cannot read the catalogue: ") + e.what();
  }
  return match;
}

std::string CheckCatalogue(const std::string& cataloguePath) {
  std::string error;
  try {
    sqlite::Database db;
    sqlite::Statement query;
    // The returned bool is not needed: on success `error` stays empty, and on failure
    // OpenCatalogue has filled it.
    OpenCatalogue(cataloguePath, db, query, &error);
  } catch (const std::exception& e) {
    error = std::string("cannot read the catalogue: ") + e.what();
  }
  return error;
}

void ReportReleaseLabelAfterUpgrade(EscModel& esc, std::string cataloguePath,
                                    std::function<void(const std::string& line)> note) {
  // The path and `note` are moved into the callback, which reads the catalogue afresh on each
  // call.
  esc.onUpgrade = [path = std::move(cataloguePath), note = std::move(note)](EscModel& model) {
    const CatalogueMatch match = FindReleaseByImages(path, model.controllerName, model.familyTitle,
                                                     model.image1, model.image2);
    const std::string sizes = std::to_string(model.image1.size()) + " + " +
                              std::to_string(model.image2.size()) + " bytes";
    std::string line;
    if (match.found) {
      // driverVersion is set before the line is built, so the line names the label the ESC now
      // reports.
      model.driverVersion = match.label;
      line = "upgrade received (" + sizes + "): release " + match.label + " of " +
             model.controllerName + ", the ESC now reports " + model.driverVersion;
    } else if (!match.error.empty()) {
      line = "upgrade received (" + sizes + "), but " + match.error + "; the version stays " +
             model.driverVersion;
    } else {
      line = "upgrade received (" + sizes + "): no release of " + model.familyTitle + " " +
             model.controllerName + " has these images (" + std::to_string(match.releases) +
             " looked at, " + std::to_string(match.undecodable) +
             " undecodable); the version stays " + model.driverVersion;
    }
    if (note) note(line);
  };
}

}  // namespace vestrel::emu
