// The adaptor's USB identity: the tool lists only HID devices with these ids, and the emulator
// presents itself with them. The udev rule in packaging/ names the same two.
#pragma once

#include <cstdint>

namespace vestrel {

constexpr uint16_t kAdaptorVendorId = 0x10C4;
constexpr uint16_t kAdaptorProductId = 0x82CD;

}  // namespace vestrel
