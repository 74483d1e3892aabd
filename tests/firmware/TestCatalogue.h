// Small catalogues for the tests, written with plain SQL so that the code under test and the
// fixtures share nothing but the file format.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/Package.h"
#include "firmware/Sqlite.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {

// Opens with truncation, so any earlier content of the file is replaced by exactly these bytes.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Describes one release row: its key, the controller and family it belongs to, its label, the
// version used for its package key, and the package itself.
struct TestRelease {
  int64_t key;
  std::string controller;
  std::string family;
  std::string label;
  std::string version = "1.0";
  std::vector<uint8_t> package = {};  // empty: a valid package of two small images is made
};

class TestCatalogue {
 public:
  // Opens the catalogue at path, creating it when absent.
  explicit TestCatalogue(const std::string& path) : path_(path) {
    EXPECT_TRUE(db_.OpenOrCreate(path));
    db_.Execute("pragma synchronous=off");  // test files need no durability
  }
  const std::string& Path() const { return path_; }
  sqlite::Database& Db() { return db_; }

  // The ASSERT inside this void helper returns only from the helper, so a failed statement is
  // reported with SQLite's message while the calling test goes on.
  void Exec(const std::string& sql) {
    ASSERT_EQ(db_.Execute(sql.c_str()), 0) << db_.ErrorMessage();
  }

  // The tables are created with the column names and types written out by hand. Passing false
  // leaves out dbversion, for tests of a catalogue that lacks it.
  void Schema(bool withDbVersion = true) {
    Exec("create table splash(key INTEGER PRIMARY KEY, title TEXT)");
    Exec("create table controller(key INTEGER PRIMARY KEY, name TEXT, splash_key INTEGER)");
    Exec(
        "create table software(key INTEGER PRIMARY KEY, controller_key INTEGER, "
        "bootloader_version TEXT, version TEXT, bootloader BLOB)");
    if (withDbVersion) Exec("create table dbversion(name TEXT)");
  }

  void DbVersion(const std::string& name) {
    sqlite::Statement s;
    ASSERT_TRUE(s.Prepare(db_, "insert into dbversion(name) values(?)"));
    s.BindText(1, name);
    // 101 is SQLite's code for a statement that has finished.
    ASSERT_EQ(s.Step(), 101);
  }

  // Adds a family as a splash row and returns its key. Because the key column is INTEGER PRIMARY
  // KEY, the last insert rowid is that key. EXPECT is used instead of ASSERT because the helper
  // returns a value.
  int64_t Family(const std::string& title) {
    sqlite::Statement s;
    EXPECT_TRUE(s.Prepare(db_, "insert into splash(title) values(?)"));
    s.BindText(1, title);
    EXPECT_EQ(s.Step(), 101);
    return db_.LastInsertRowId();
  }

  // Adds a controller linked to the family's splash key and returns the new key.
  int64_t Controller(const std::string& name, int64_t familyKey) {
    sqlite::Statement s;
    EXPECT_TRUE(s.Prepare(db_, "insert into controller(name, splash_key) values(?, ?)"));
    s.BindText(1, name);
    s.BindInt64(2, familyKey);
    EXPECT_EQ(s.Step(), 101);
    return db_.LastInsertRowId();
  }

  // Inserts a release; a NULL label when `nullLabel` is set.
  void Release(int64_t key, int64_t controllerKey, const std::string& label,
               const std::string& version, const std::vector<uint8_t>& package,
               bool nullLabel = false) {
    // The label goes into bootloader_version and the package blob into bootloader; the key is
    // given explicitly, not assigned.
    sqlite::Statement s;
    ASSERT_TRUE(s.Prepare(db_,
                          "insert into software(key, controller_key, bootloader_version, version, "
                          "bootloader) values(?, ?, ?, ?, ?)"));
    s.BindInt64(1, key);
    s.BindInt64(2, controllerKey);
    if (nullLabel)
      s.BindNull(3);
    else
      s.BindText(3, label);
    s.BindText(4, version);
    s.BindBlob(5, package);
    ASSERT_EQ(s.Step(), 101) << db_.ErrorMessage();
  }

  void Close() { db_.Close(); }

 private:
  std::string path_;
  sqlite::Database db_;
};

// A package of two recognisable images for `version`.
inline std::vector<uint8_t> MakePackage(const std::string& version, uint8_t seed = 1,
                                        const EncodeOptions& options = {}) {
  // image1 holds 40 bytes from seed + i and image2 holds 12 bytes from seed·3 + i. With seed 1
  // they start 1, 2, 3 and 3, 4, 5, so different seeds give different packages.
  std::vector<uint8_t> image1(40), image2(12);
  for (size_t i = 0; i < image1.size(); ++i)
    image1[i] = static_cast<uint8_t>(seed + i);
  for (size_t i = 0; i < image2.size(); ++i)
    image2[i] = static_cast<uint8_t>(seed * 3 + i);
  std::vector<uint8_t> package;
  EXPECT_EQ(EncodePackage(image1, image2, version, options, package), "");
  return package;
}

}  // namespace vestrel::testing
