// The ESC behind the emulated adaptor: what it holds (identity, settings, firmware images) and how
// it answers each frame the tool sends. Pure: a frame goes in, at most one frame comes out; the
// adaptor (Emulator) adds transport, timing and the fault knobs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/Frames.h"

namespace vestrel::emu {

using frames::Frame;

enum class SettingsLayout { Compact, Extended };

// Compact ("AIRPLANE", "AIRPLANE_PID", exact): a 16-byte reply, the seven settings at bytes
// 7-13, written back as bytes 0-15. Extended (any other family): a 240-byte reply, the settings
// at bytes 192-198, written back as bytes 176-239.
struct LayoutInfo {
  size_t replyLength;
  size_t settingsOffset;
  size_t blockOffset;  // where a settings write lands in the reply
  size_t blockLength;  // how long a settings write must be
};
LayoutInfo InfoFor(SettingsLayout layout);
SettingsLayout LayoutForFamily(const std::string& familyTitle);

constexpr size_t kSettingCount = 7;
using Settings = std::array<uint8_t, kSettingCount>;
// brake, battery, cut-off mode, start mode, voltage protection, timing, governor.
constexpr Settings kFactorySettings = {0, 0, 0, 0, 2, 1, 0};

class EscModel {
 public:
  EscModel();

  // ---- Configuration -------------------------------------------------------------------------
  // Identity fields, each sent as 16 bytes (cut at 16, zero-padded).
  std::string driverVersion = "V2.10";
  std::string controllerName = "EMU-40A";
  std::string familyTitle = "AIRPLANE";
  // When not empty, sent as the identification data instead of the three fields.
  std::vector<uint8_t> identityOverride;

  // The reply to the read-settings command, exactly as sent. Any content and length a test likes;
  // ResetSettingsReply() lays out the default for the family.
  std::vector<uint8_t> settingsReply;
  Settings factorySettings = kFactorySettings;

  // When not empty, the driver version the ESC reports once image 2 has begun to arrive and
  // until an upgrade completes: a firmware half written, cut short by a pulled cable, reports
  // what no upgrade rule lists.
  std::string interruptedVersion;

  // Called after a complete upgrade (section 1 with code 12, then section 2 with code 4). It may
  // change driverVersion, for instance to the label of the release it received.
  std::function<void(EscModel&)> onUpgrade;

  // Fault decisions the adaptor makes for the ESC: refuse the received data block with this
  // ordinal (1-based, counting every data block of codes 4, 8 and 12 received); spoil the CRC of
  // the data block with this ordinal the ESC sends (1-based, resends included); answer this read
  // or defaults request (code 7, 9 or 10) with code 3.
  std::function<bool(uint32_t ordinal)> refuseReceivedBlock;
  std::function<bool(uint32_t ordinal)> corruptSentBlock;
  std::function<bool(uint8_t code)> refuseRequest;
  // An ESC that misleads the tool: acknowledge a complete settings write without storing it;
  // acknowledge Defaults without resetting; change the settings reply before it is sent.
  std::function<bool()> dropSettingsWrite;
  std::function<bool()> skipFactoryReset;
  std::function<void(std::vector<uint8_t>& reply)> shapeSettingsReply;

  // Sets the family and lays out its default settings reply.
  void SetFamily(const std::string& family);
  SettingsLayout Layout() const { return LayoutForFamily(familyTitle); }
  // Default reply for the family's layout: a fixed pattern in the bytes the tool leaves alone,
  // the factory values at the settings' place.
  void ResetSettingsReply();
  // The seven settings as the reply holds them now (0 where the reply is too short).
  Settings CurrentSettings() const;
  void SetSettings(const Settings& values);
  // The identification data the ESC sends (48 bytes, or identityOverride).
  std::vector<uint8_t> IdentityData() const;

  // ---- What the ESC holds, for tests --------------------------------------------------------
  std::vector<uint8_t> image1;  // last section received with code 12
  std::vector<uint8_t> image2;  // last section received with code 4
  uint32_t upgrades = 0;        // complete upgrades (both sections)
  uint32_t factoryResets = 0;
  std::vector<std::vector<uint8_t>> settingsWrites;  // every settings block stored, in order
  uint32_t blocksReceived = 0;  // data blocks of codes 4, 8 and 12 received (valid or not)
  uint32_t blocksStored = 0;    // of which stored
  uint32_t blocksSent = 0;      // data blocks sent for reads, resends included

  // ---- Protocol -------------------------------------------------------------------------------
  // One frame from the tool (`length` bytes available). Returns the answer, if any.
  std::optional<Frame> OnFrame(const uint8_t* frame, size_t length);

 private:
  std::optional<Frame> OnShort(uint8_t code);
  std::optional<Frame> OnRequest(uint8_t code);
  std::optional<Frame> OnDataBlock(const frames::BlockView& block);
  // Stores a completed write; false when the ESC cannot take it (a settings block of the wrong
  // length for the layout).
  bool Complete(uint8_t code, const std::vector<uint8_t>& data);
  Frame NextReadBlock();

  frames::Framing framing_;

  // A write under way: its code, the next index wanted and the data so far.
  struct Write {
    bool active = false;
    uint8_t code = 0;
    uint32_t expected = 0;
    std::vector<uint8_t> data;
  } write_;
  // The closing block of the last completed write, so that a resend of it (its acknowledgement
  // got lost) is acknowledged again without storing twice. Forgotten at the next hello.
  struct Closing {
    bool valid = false;
    uint8_t code = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;
  } lastClosing_;
  bool image1Pending_ = false;

  // A read under way: the data, the block last sent and whether it was the last.
  struct Read {
    bool active = false;
    uint8_t code = 0;
    std::vector<uint8_t> data;
    uint32_t index = 0;
  } read_;
};

}  // namespace vestrel::emu
