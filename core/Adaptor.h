// The adaptor's USB identity: the tool lists only HID devices with these ids, and the emulator
// presents itself with them. The build makes the udev rule and the manual page from these two
// lines (packaging/CMakeLists.txt reads them), so keep their form.
#pragma once

#include <cstdint>

namespace vestrel {

constexpr uint16_t kAdaptorVendorId = 0x10C4;
constexpr uint16_t kAdaptorProductId = 0x82CD;

}  // namespace vestrel
