/*
 * Keeps one SQLite connection in db_ and builds every catalogue write and read on it, so Create or
 * Open is called before anything else. FindFamily and FindController turn a family title and a
 * controller name into integer keys. The Add methods use those keys both to refuse duplicates and
 * to fill the linking columns. Each method returns an empty string on success and a message
 * otherwise; DatabaseError adds the connection's error text to that message.
 */
#include "tools/CatalogueWriter.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "core/Paths.h"

namespace vestrel::authoring {

std::string CatalogueWriter::DatabaseError(const std::string& what) const {
  // Joins the caller's context with db_.ErrorMessage(), e.g. "cannot add family: " followed by
  // that text; it is called right after the failing step, so the text belongs to that step.
  return what + ": " + db_.ErrorMessage();
}

std::string CatalogueWriter::Create(const std::string& path, const std::string& dbVersion) {
  std::error_code error;
  // A path that already exists, even as a directory, is refused; when the check itself fails,
  // exists reports false through `error` and creation goes on.
  if (std::filesystem::exists(FsPath(path), error)) return path + " already exists";
  if (!db_.OpenOrCreate(path)) return "cannot create " + path;
  std::string failure;
  // The schema and the version row go into one transaction, so a failure before the commit leaves
  // no tables committed.
  if (db_.Execute("begin") != SQLITE_OK || db_.Execute(kCatalogueSchema) != SQLITE_OK) {
    failure = DatabaseError("cannot write the schema");
  } else if (!dbVersion.empty()) {
    sqlite::Statement insert;
    if (!insert.Prepare(db_, "insert into dbversion(name) values(?)") ||
        !insert.BindText(1, dbVersion) || insert.Step() != SQLITE_DONE)
      failure = DatabaseError("cannot store the catalogue version");
  }
  // The commit is tried only when every earlier step worked; on failure the transaction stays
  // uncommitted and the file is removed below.
  if (failure.empty() && db_.Execute("commit") != SQLITE_OK)
    failure = DatabaseError("cannot write the catalogue");
  if (!failure.empty()) {
    // Leave no half-made catalogue behind.
    db_.Close();
    // A removal error is kept in `error` and not reported; the message returned is still the
    // database failure.
    std::filesystem::remove(FsPath(path), error);
  }
  return failure;
}

std::string CatalogueWriter::Open(const std::string& path) {
  std::error_code error;
  // Checked first because opening must never create a file; a directory and a missing path get the
  // same message.
  if (!std::filesystem::is_regular_file(FsPath(path), error)) return path + " does not exist";
  if (!db_.Open(path)) return "cannot open " + path;
  sqlite::Statement check;
  // Preparing a statement that names all four tables fails when any of them is missing, so a
  // database without the catalogue schema is refused; the statement is never stepped.
  if (!check.Prepare(db_, "select count(*) from splash, controller, software, dbversion"))
    return DatabaseError(path + " is not a catalogue");
  return {};
}

// On success sets `key` and returns ""; on a miss or an error, `key` is left as it was.
std::string CatalogueWriter::FindFamily(const std::string& title, int64_t& key) {
  sqlite::Statement query;
  // Titles are not unique in the schema; ordering by key makes a repeated title resolve to its
  // lowest key.
  if (!query.Prepare(db_, "select key from splash where title=? order by key") ||
      !query.BindText(1, title))
    return DatabaseError("cannot look up family");
  const int rc = query.Step();
  // No row means the title is absent, which gets its own message apart from database errors.
  if (rc == SQLITE_DONE) return "no family \"" + title + "\"";
  if (rc != SQLITE_ROW) return DatabaseError("cannot look up family");
  key = query.ColumnInt64(0);
  return {};
}

std::string CatalogueWriter::FindController(const std::string& family, const std::string& name,
                                            int64_t& key) {
  int64_t familyKey = 0;
  // Resolves the family first, so a missing family is reported as such rather than as a missing
  // controller.
  if (std::string error = FindFamily(family, familyKey); !error.empty()) return error;
  sqlite::Statement query;
  // A name only has to be unique within one family; the same name under another family's key is a
  // separate controller.
  if (!query.Prepare(db_,
                     "select key from controller where splash_key=? and name=? order by key") ||
      !query.BindInt64(1, familyKey) || !query.BindText(2, name))
    return DatabaseError("cannot look up controller");
  const int rc = query.Step();
  if (rc == SQLITE_DONE) return "no controller \"" + name + "\" in family \"" + family + "\"";
  if (rc != SQLITE_ROW) return DatabaseError("cannot look up controller");
  key = query.ColumnInt64(0);
  return {};
}

std::string CatalogueWriter::AddFamily(const std::string& title) {
  if (title.empty()) return "a family needs a title";
  int64_t existing = 0;
  // An empty result from the lookup means a row with this title is already there.
  if (FindFamily(title, existing).empty()) return "family \"" + title + "\" already exists";
  sqlite::Statement insert;
  if (!insert.Prepare(db_, "insert into splash(title) values(?)") || !insert.BindText(1, title) ||
      insert.Step() != SQLITE_DONE)
    return DatabaseError("cannot add family");
  return {};
}

std::string CatalogueWriter::AddController(const std::string& family, const std::string& name) {
  if (name.empty()) return "a controller needs a name";
  int64_t familyKey = 0;
  // The family key is needed for the insert; FindController below repeats this lookup for its
  // duplicate check.
  if (std::string error = FindFamily(family, familyKey); !error.empty()) return error;
  int64_t existing = 0;
  if (FindController(family, name, existing).empty())
    return "controller \"" + name + "\" already exists in family \"" + family + "\"";
  sqlite::Statement insert;
  if (!insert.Prepare(db_, "insert into controller(name, splash_key) values(?, ?)") ||
      !insert.BindText(1, name) || !insert.BindInt64(2, familyKey) || insert.Step() != SQLITE_DONE)
    return DatabaseError("cannot add controller");
  return {};
}

std::string CatalogueWriter::AddRelease(const std::string& family, const std::string& controller,
                                        const std::string& label, const std::string& version,
                                        std::span<const uint8_t> image1,
                                        std::span<const uint8_t> image2, std::optional<int64_t> key,
                                        const EncodeOptions& options) {
  // Checked before packing, so an empty image never reaches EncodePackage.
  if (image1.empty() || image2.empty()) return "both images must hold data";
  std::vector<uint8_t> package;
  // The version text is packed into the package and also stored in the version column;
  // EncodePackage fills `package` and returns "" on success.
  const std::string result = EncodePackage(image1, image2, version, options, package);
  // This one result code is reported as the version text being too long for the package key; any
  // other non-empty result is passed on in parentheses.
  if (result == PackageResult::kFileError)
    return "the version text \"" + version + "\" is too long for the package key";
  if (!result.empty()) return "cannot pack the release (" + result + ")";
  return AddReleasePackage(family, controller, label, version, package, key);
}

std::string CatalogueWriter::AddReleasePackage(const std::string& family,
                                               const std::string& controller,
                                               const std::string& label, const std::string& version,
                                               std::span<const uint8_t> package,
                                               std::optional<int64_t> key) {
  int64_t controllerKey = 0;
  if (std::string error = FindController(family, controller, controllerKey); !error.empty())
    return error;
  // An explicit key must be free; without one, binding NULL below lets SQLite give the INTEGER
  // PRIMARY KEY column the next free value.
  if (key) {
    sqlite::Statement taken;
    if (!taken.Prepare(db_, "select 1 from software where key=?") || !taken.BindInt64(1, *key))
      return DatabaseError("cannot look up release");
    if (taken.Step() == SQLITE_ROW) return "a release with key " + std::to_string(*key) + " exists";
  }
  {
    // The version list would show the label twice, and both entries would program the release
    // with the higher key: one label, one release.
    sqlite::Statement same;
    // The label is stored in bootloader_version, and only this controller's releases are compared;
    // another controller may reuse the label.
    if (!same.Prepare(db_,
                      "select key from software where controller_key=? and bootloader_version=?") ||
        !same.BindInt64(1, controllerKey) || !same.BindText(2, label))
      return DatabaseError("cannot look up release");
    if (same.Step() == SQLITE_ROW)
      return "\"" + label + "\" already has a release for \"" + controller + "\" (key " +
             std::to_string(same.ColumnInt64(0)) + ")";
  }
  sqlite::Statement insert;
  // Column order: key, controller key, label as bootloader_version, version text, then the package
  // as a blob.
  if (!insert.Prepare(db_,
                      "insert into software(key, controller_key, bootloader_version, version, "
                      "bootloader) values(?, ?, ?, ?, ?)") ||
      !(key ? insert.BindInt64(1, *key) : insert.BindNull(1)) ||
      !insert.BindInt64(2, controllerKey) || !insert.BindText(3, label) ||
      !insert.BindText(4, version) || !insert.BindBlob(5, package) || insert.Step() != SQLITE_DONE)
    return DatabaseError("cannot add release");
  return {};
}

std::string CatalogueWriter::DbVersions(std::vector<std::string>& names) {
  // Cleared first; on an error the caller may still see the names read before the failure.
  names.clear();
  sqlite::Statement query;
  if (!query.Prepare(db_, "select name from dbversion")) return DatabaseError("cannot read");
  int rc;
  // Stepping stops at the first result that is not a row; only SQLITE_DONE counts as a full read.
  while ((rc = query.Step()) == SQLITE_ROW)
    names.push_back(query.ColumnText(0));
  return rc == SQLITE_DONE ? std::string() : DatabaseError("cannot read");
}

std::string CatalogueWriter::Families(std::vector<FamilyRow>& families) {
  families.clear();
  sqlite::Statement query;
  // The left join keeps a family without controllers as one row with NULL controller columns, and
  // ordering by family key and then controller key keeps each family's rows together.
  if (!query.Prepare(db_,
                     "select a.key, a.title, b.key, b.name from splash a left join controller b "
                     "on b.splash_key=a.key order by a.key, b.key"))
    return DatabaseError("cannot read");
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    const int64_t key = query.ColumnInt64(0);
    // A new family starts when the key changes; e.g. the rows (1,5), (1,7), (2,NULL) give family 1
    // with controllers 5 and 7, and family 2 with none.
    if (families.empty() || families.back().key != key)
      families.push_back({key, query.ColumnText(1), {}});
    // A NULL controller key is the left join's empty match, so no controller is added.
    if (!query.ColumnIsNull(2))
      families.back().controllers.push_back({query.ColumnInt64(2), query.ColumnText(3)});
  }
  return rc == SQLITE_DONE ? std::string() : DatabaseError("cannot read");
}

std::string CatalogueWriter::ForEachRelease(const std::function<void(const ReleaseRow&)>& visit) {
  sqlite::Statement query;
  // The left joins keep a release whose controller or family row is missing instead of dropping it
  // from the walk.
  if (!query.Prepare(db_,
                     "select a.key, b.name, c.title, a.bootloader_version, a.version, "
                     "a.bootloader from software a left join controller b on "
                     "a.controller_key=b.key left join splash c on b.splash_key=c.key "
                     "order by a.key"))
    return DatabaseError("cannot read");
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    // A fresh row for each step; visit sees it only during the call, since it ends with the
    // iteration.
    ReleaseRow row;
    row.key = query.ColumnInt64(0);
    row.controller = query.ColumnText(1);
    row.family = query.ColumnText(2);
    row.label = query.ColumnText(3);
    row.version = query.ColumnText(4);
    const auto package = query.ColumnBlob(5);
    // The blob is copied into the row's own vector before visit runs.
    row.package.assign(package.begin(), package.end());
    visit(row);
  }
  return rc == SQLITE_DONE ? std::string() : DatabaseError("cannot read");
}

}  // namespace vestrel::authoring
