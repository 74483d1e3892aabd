// The controller's run-time state that the lower layers read and change. It lives in one place,
// owned by the main controller (TfrmMain), and each operation is handed exactly this object.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vestrel {

// Lamp colours as 0xBBGGRR values (red in the low byte), as the lamps have always been described.
namespace Colour {
constexpr uint32_t DarkGreen = 0x004A00;    // off
constexpr uint32_t Lime = 0x00FF00;         // on
constexpr uint32_t DesignGreen = 0x008000;  // before the first activation
}  // namespace Colour

constexpr uint8_t kFrameHead = 0xA5;
constexpr uint8_t kFrameTail = 0x5A;
constexpr size_t kSettingsBufferSize = 512;

// The family the start-up catalogue check looks for, before an ESC has said which it is.
constexpr const char* kStartupFamily = "AIRPLANE_ESC_HV";

struct SessionState {
  // First and last byte of every link frame; set when the main window is created.
  uint8_t FrameHead = kFrameHead;
  uint8_t FrameTail = kFrameTail;

  // Identity of the attached ESC (at most 16 characters each). FamilyTitle starts with the
  // family that the start-up catalogue check uses.
  std::string FamilyTitle = kStartupFamily;
  std::string ControllerName;
  std::string DriverVersion;

  bool Connected = false;        // an ESC is identified
  bool Polling = false;          // a connection poll runs
  bool DeviceAnswering = false;  // an exchange with the ESC runs
  // The user asked the program to stop (vestrel-cli: a confirmed Ctrl-C, or a stop signal while
  // no command runs). It is never cleared: block transfers and reads end at the next block, and
  // nothing sets Connected again, so that a stop once asked for holds.
  bool StopRequested = false;

  std::array<uint8_t, kSettingsBufferSize> SettingsBuffer{};  // raw reply to the settings read

  std::string MessageKey;  // lang.ini key of the status message being shown
  std::string DbPath;      // full path of settings.db3 (UTF-8)
  std::string DbVersion;   // version name of the catalogue
};

}  // namespace vestrel
