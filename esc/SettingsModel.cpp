#include "esc/SettingsModel.h"

namespace vestrel {

bool IsCompactFamily(const std::string& familyTitle) {
  return familyTitle == "AIRPLANE" || familyTitle == "AIRPLANE_PID";
}

const SettingsLayout& LayoutForFamily(const std::string& familyTitle) {
  return IsCompactFamily(familyTitle) ? CompactSettingsBlock : ExtendedSettingsBlock;
}

}  // namespace vestrel
