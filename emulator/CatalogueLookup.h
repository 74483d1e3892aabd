// Which catalogue release the emulated ESC now holds: after a complete upgrade the ESC reports, as
// its driver version, the label of the release whose decoded images equal the two images it
// received. The catalogue (settings.db3) is read afresh at every upgrade, so it may change while
// the emulator runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/EscModel.h"

namespace vestrel::emu {

struct CatalogueMatch {
  std::string error;  // "" when the catalogue could be read; otherwise why not
  bool found = false;
  std::string label;    // the release's label (bootloader_version), hidden labels included
  std::string version;  // its version text
  int releases = 0;     // releases of the controller and family looked at
  int undecodable = 0;  // of which the package did not decode
};

// Looks through every release of `controller` in `family` (highest key first) for the one whose
// package decodes to exactly `image1` and `image2`. Never throws.
CatalogueMatch FindReleaseByImages(const std::string& cataloguePath, const std::string& controller,
                                   const std::string& family, const std::vector<uint8_t>& image1,
                                   const std::vector<uint8_t>& image2);

// "" when `cataloguePath` is a catalogue the lookup can read, else why not (checked at start-up,
// so a wrong path is reported before any upgrade).
std::string CheckCatalogue(const std::string& cataloguePath);

// Sets esc.onUpgrade: after each complete upgrade the ESC's driverVersion becomes the label of the
// matching release, or stays as it was when no release matches. `note` (may be empty) hears one
// line about each upgrade.
void ReportReleaseLabelAfterUpgrade(EscModel& esc, std::string cataloguePath,
                                    std::function<void(const std::string& line)> note);

}  // namespace vestrel::emu
