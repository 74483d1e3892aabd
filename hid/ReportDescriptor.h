// Report lengths from a HID report descriptor, for systems that give the descriptor but not the
// capabilities (Linux hidraw: /sys/class/hidraw/hidrawN/device/report_descriptor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vestrel {

struct ReportLengths {
  // Longest report of each kind in bytes, report ID byte included (a device without report IDs
  // still takes a leading 0 on writes); 0 when the descriptor declares no report of that kind.
  uint16_t output = 0;
  uint16_t input = 0;
  // The descriptor declares report IDs, so reads return the ID as their first byte.
  bool numbered = false;
};

// Nothing when the descriptor is malformed (an item runs past its end).
std::optional<ReportLengths> ParseReportDescriptor(const uint8_t* descriptor, size_t length);

// Reads and parses the descriptor of a hidraw node ("/dev/hidraw3"); nothing when it is not a
// hidraw path or the descriptor cannot be read.
std::optional<ReportLengths> ReadHidrawReportLengths(const std::string& devicePath);

}  // namespace vestrel
