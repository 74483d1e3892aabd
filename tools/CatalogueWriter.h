// Writing the firmware catalogue settings.db3: the schema, families, controllers and releases.
// The releases are packed with the same package code that the tool decodes with, run backwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/Package.h"
#include "firmware/Sqlite.h"

namespace vestrel::authoring {

// The schema. Keys are integers; texts are stored as the exact bytes given.
inline constexpr const char* kCatalogueSchema =
    "create table splash(key INTEGER PRIMARY KEY, title TEXT);"
    "create table controller(key INTEGER PRIMARY KEY, name TEXT, splash_key INTEGER);"
    "create table software(key INTEGER PRIMARY KEY, controller_key INTEGER, "
    "bootloader_version TEXT, version TEXT, bootloader BLOB);"
    "create table dbversion(name TEXT);";

struct ReleaseRow {
  int64_t key = 0;
  std::string controller;  // empty when the row names no controller
  std::string family;
  std::string label;
  std::string version;
  std::vector<uint8_t> package;
};

struct ControllerRow {
  int64_t key = 0;
  std::string name;
};

struct FamilyRow {
  int64_t key = 0;
  std::string title;
  std::vector<ControllerRow> controllers;
};

// Every operation returns "" on success or a message that says what went wrong.
class CatalogueWriter {
 public:
  // Makes a new catalogue file with the schema and, when `dbVersion` is not empty, its version
  // name. An existing file is left alone and refused.
  std::string Create(const std::string& path, const std::string& dbVersion);
  // Opens an existing catalogue (never creates one).
  std::string Open(const std::string& path);

  std::string AddFamily(const std::string& title);
  std::string AddController(const std::string& family, const std::string& name);
  // Packs the two images with the release's version text and stores the release. Without `key`
  // the next free key is used. A label that the controller already has is refused.
  std::string AddRelease(const std::string& family, const std::string& controller,
                         const std::string& label, const std::string& version,
                         std::span<const uint8_t> image1, std::span<const uint8_t> image2,
                         std::optional<int64_t> key, const EncodeOptions& options = {});
  // Stores a package as given (for test catalogues with damaged packages).
  std::string AddReleasePackage(const std::string& family, const std::string& controller,
                                const std::string& label, const std::string& version,
                                std::span<const uint8_t> package, std::optional<int64_t> key);

  std::string DbVersions(std::vector<std::string>& names);
  std::string Families(std::vector<FamilyRow>& families);
  // Every release, in ascending key order, with its controller and family as the joins find them;
  // one row at a time, so a large catalogue is never held in memory whole.
  std::string ForEachRelease(const std::function<void(const ReleaseRow&)>& visit);

 private:
  std::string FindFamily(const std::string& title, int64_t& key);
  std::string FindController(const std::string& family, const std::string& name, int64_t& key);
  std::string DatabaseError(const std::string& what) const;

  sqlite::Database db_;
};

}  // namespace vestrel::authoring
