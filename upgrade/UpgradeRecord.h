// The record of an upgrade under way, kept in the user's state folder so that an upgrade cut short
// (a pulled cable, a sleeping laptop, a crash) can be finished the next time that ESC is seen.
//
// One small file per upgrade, written whole (core/SaveFile) before the first block goes out and
// again as programming advances; the confirmed upgrade removes its own file and no other, so that
// the upgrade of one ESC never touches the record of another ESC of the same kind. A file that is
// not one of ours, damaged, too large or not a regular file is ignored with a line in the
// diagnostic log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::string label;          // the release being programmed (its exact catalogue label)
  std::string target;         // the release the upgrade's plan ends at ("" or `label`: this one)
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

// A record as kept: its file's name in the folder, and what it says.
struct StoredUpgradeRecord {
  std::string name;
  UpgradeRecord record;
};

// At most this many records of one kind of ESC are read; more is no longer a record of upgrades
// cut short but a folder someone filled.
inline constexpr size_t kUpgradeRecordsPerKind = 50;

// The records in one folder (the user's state folder, or a test's). An empty folder keeps
// nothing: Write does nothing and Find finds nothing.
class UpgradeRecordStore {
 public:
  explicit UpgradeRecordStore(std::string folder) : folder_(std::move(folder)) {}

  const std::string& Folder() const { return folder_; }
  // A file name of its own for the record of an upgrade starting now.
  std::string NewName(const UpgradeRecord& record) const;

  // Writes the record whole under `name`, making the folder (user-only access) first; false, and
  // why (English, for the log and the question), when it could not be written.
  bool Write(const std::string& name, const UpgradeRecord& record,
             std::string* why = nullptr) const;
  // The records of this controller and family, newest first; those not usable are logged and
  // left out.
  std::vector<StoredUpgradeRecord> Find(const std::string& controller,
                                        const std::string& family) const;
  // Removes the record `name` (never what a link of that name points to).
  void Remove(const std::string& name) const;

 private:
  std::string folder_;
};

}  // namespace vestrel
