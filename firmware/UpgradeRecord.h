// The record of an upgrade under way, kept in the user's state folder so that an upgrade cut short
// (a pulled cable, a sleeping laptop, a crash) can be finished the next time that ESC is seen.
//
// One small file per controller and family, written whole (core/SaveFile) before the first block
// goes out and again as programming advances; a confirmed upgrade removes it. A file that is not
// one of ours, damaged, or too large is ignored with a line in the diagnostic log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

// How far programming got.
enum class UpgradePhase {
  Image1,  // image 1 is being sent: the ESC's firmware may be half written
  Image2,  // image 1 arrived whole, image 2 is being sent
  Sent,    // both images arrived; the ESC had not yet been seen with the new version
};

struct UpgradeRecord {
  std::string controller;
  std::string family;
  std::string versionBefore;  // what the ESC ran before the upgrade
  std::string label;          // the release being programmed
  UpgradePhase phase = UpgradePhase::Image1;
  int64_t startedAt = 0;  // seconds since 1970 (UTC)

  bool operator==(const UpgradeRecord&) const = default;
};

// The largest record file read; anything larger is not ours.
inline constexpr size_t kUpgradeRecordMaxBytes = 4096;

// The file's text, and back. ParseUpgradeRecord returns nullopt (and why, in English, for the
// log) for anything that is not a whole record.
std::string FormatUpgradeRecord(const UpgradeRecord& record);
std::optional<UpgradeRecord> ParseUpgradeRecord(std::string_view text, std::string* why);

// "image1", "image2", "sent".
const char* UpgradePhaseName(UpgradePhase phase);
// The time of a record as the user reads it: local time, "2026-12-15 14:40".
std::string LocalTimeText(int64_t secondsSince1970);

// The records in one folder (the user's state folder, or a test's). An empty folder keeps
// nothing: Write does nothing and Find finds nothing.
class UpgradeRecordStore {
 public:
  explicit UpgradeRecordStore(std::string folder) : folder_(std::move(folder)) {}

  const std::string& Folder() const { return folder_; }
  // The file that holds the record of this controller and family.
  std::string PathFor(const std::string& controller, const std::string& family) const;

  // Writes the record whole, making the folder (user-only access) first; false, with a log line,
  // when it could not be written.
  bool Write(const UpgradeRecord& record) const;
  // The record of this controller and family; nullopt when there is none or it is not usable
  // (logged).
  std::optional<UpgradeRecord> Find(const std::string& controller, const std::string& family) const;
  void Remove(const std::string& controller, const std::string& family) const;

 private:
  std::string folder_;
};

}  // namespace vestrel
