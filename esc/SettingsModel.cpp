/*
 * Chooses the settings layout by family title: the compact block when frames::IsAirplaneFamily
 * accepts the title, the extended block otherwise.
 */
#include "esc/SettingsModel.h"

#include "link/Frames.h"

namespace vestrel {

const SettingsLayout& LayoutForFamily(const std::string& familyTitle) {
  return frames::IsAirplaneFamily(familyTitle) ? CompactSettingsBlock : ExtendedSettingsBlock;
}

}  // namespace vestrel
