/*
 * Models the ESC's side of the command link: it answers hello, serves identity and settings reads
 * block by block, and stores written settings and firmware sections. OnFrame sorts each frame into
 * short codes (OnShort), data blocks (OnDataBlock) or requests (OnRequest). A read keeps its state
 * in read_ and advances on each Ack. A write keeps its state in write_ and accepts blocks only in
 * index order. settingsReply holds the bytes a settings read returns, with the settings at the
 * layout's offset. Hooks installed by the owner may refuse, corrupt or reshape what passes.
 */
#include "emulator/EscModel.h"

#include <algorithm>

#include "link/CommandLink.h"

namespace vestrel::emu {

namespace {
constexpr size_t kIdentityFieldLength = 16;
constexpr size_t kMaxReadLength = 65535 * 16;  // the block index travels as 16 bits

// Write codes carry data blocks; request codes only ask for a read or a reset.
bool IsWriteCode(uint8_t code) {
  return code == Code::WriteSettings || code == Code::FirmwareSection1 ||
         code == Code::FirmwareSection2;
}
bool IsRequestCode(uint8_t code) {
  return code == Code::ReadIdentification || code == Code::ReadSettings ||
         code == Code::FactoryDefaults;
}
}  // namespace

LayoutInfo InfoFor(SettingsLayout layout) {
  // Airplane families get the compact layout and every other family the extended one.
  if (layout == SettingsLayout::Compact) return {16, 7, 0, 16};
  return {240, 192, 176, 64};
}

SettingsLayout LayoutForFamily(const std::string& familyTitle) {
  return frames::IsAirplaneFamily(familyTitle) ? SettingsLayout::Compact : SettingsLayout::Extended;
}

EscModel::EscModel() {
  ResetSettingsReply();
}

// A new family can mean a new layout, so the reply is rebuilt and the factory settings are loaded
// again. Settings written before are lost.
void EscModel::SetFamily(const std::string& family) {
  familyTitle = family;
  ResetSettingsReply();
}

void EscModel::ResetSettingsReply() {
  const LayoutInfo info = InfoFor(Layout());
  settingsReply.assign(info.replyLength, 0);
  // A recognisable pattern in the bytes the tool must send back untouched.
  for (size_t i = 0; i < settingsReply.size(); ++i)
    settingsReply[i] = static_cast<uint8_t>(0x30 + i * 7);
  SetSettings(factorySettings);
}

Settings EscModel::CurrentSettings() const {
  const size_t offset = InfoFor(Layout()).settingsOffset;
  Settings values{};
  // Bytes past the end of the reply read as zero. shapeSettingsReply changes only the copy a read
  // sends, never settingsReply, so it has no effect here.
  for (size_t i = 0; i < kSettingCount; ++i)
    if (offset + i < settingsReply.size()) values[i] = settingsReply[offset + i];
  return values;
}

void EscModel::SetSettings(const Settings& values) {
  const size_t offset = InfoFor(Layout()).settingsOffset;
  // A reply shorter than the settings region is first grown with zeros.
  if (settingsReply.size() < offset + kSettingCount) settingsReply.resize(offset + kSettingCount);
  std::copy(values.begin(), values.end(), settingsReply.begin() + offset);
}

std::vector<uint8_t> EscModel::IdentityData() const {
  // An override is sent unchanged, whatever its length.
  if (!identityOverride.empty()) return identityOverride;
  std::vector<uint8_t> data(3 * kIdentityFieldLength, 0);
  const std::string* fields[] = {&driverVersion, &controllerName, &familyTitle};
  // Each field gets 16 bytes, cut or padded with zeros. A six-letter version fills 6 bytes and
  // leaves 10 zeros.
  for (size_t f = 0; f < 3; ++f) {
    const size_t n = std::min(fields[f]->size(), kIdentityFieldLength);
    std::copy(fields[f]->begin(), fields[f]->begin() + static_cast<long>(n),
              data.begin() + static_cast<long>(f * kIdentityFieldLength));
  }
  return data;
}

std::optional<Frame> EscModel::OnFrame(const uint8_t* frame, size_t length) {
  // A frame that is too short or has the wrong head gets no answer at all.
  if (length < frames::kShortFrameLength || frame[0] != framing_.head) return std::nullopt;
  const uint8_t code = frame[1];
  if (code <= Code::Nak) {
    // Codes 0 to 3 come only as short frames; a garbled one is not answered.
    if (!framing_.ParseShort(frame, length, nullptr)) return std::nullopt;
    return OnShort(code);
  }
  const frames::BlockView block = framing_.ParseBlock(frame, length);
  if (IsWriteCode(code)) {
    // A malformed write block still counts in blocksReceived, and so for block-based unplugging.
    // It never reaches refuseReceivedBlock.
    if (!block.ok()) {
      ++blocksReceived;
      return framing_.Short(Code::Nak);
    }
    return OnDataBlock(block);
  }
  // Any other code, or a request block that fails to parse, is NAKed.
  if (!block.ok() || !IsRequestCode(code)) return framing_.Short(Code::Nak);
  // Requests come as an empty block frame or a one-byte frame holding 0xFF, both at index 0; the
  // ESC takes either shape whatever its family.
  const bool shapeOk =
      block.index == 0 &&
      (block.count == 0 || (block.count == 1 && block.data[0] == frames::kCommandDataByte));
  if (!shapeOk) return framing_.Short(Code::Nak);
  return OnRequest(code);
}

std::optional<Frame> EscModel::OnShort(uint8_t code) {
  switch (code) {
    case Code::Hello:
      // A hello opens a new exchange: an unfinished read is abandoned, and a resend of the last
      // closing block can no longer be told from a new transfer.
      read_.active = false;
      lastClosing_.valid = false;
      return framing_.Short(Code::HelloAnswer);
    case Code::Ack:
      if (!read_.active) return std::nullopt;
      // Fewer than 16 bytes left from the current index means the block just sent was the last.
      // With 48 bytes, 16 remain at index 2, so an empty block 3 follows and its Ack ends the
      // read.
      if (read_.data.size() - static_cast<size_t>(read_.index) * 16 < 16) {
        read_.active = false;  // the last block arrived
        return std::nullopt;
      }
      ++read_.index;
      return NextReadBlock();
    case Code::Nak:
      if (!read_.active) return std::nullopt;
      return NextReadBlock();  // the same block again
    default:
      return std::nullopt;
  }
}

std::optional<Frame> EscModel::OnRequest(uint8_t code) {
  if (refuseRequest && refuseRequest(code)) return framing_.Short(Code::Nak);
  if (code == Code::FactoryDefaults) {
    if (skipFactoryReset && skipFactoryReset()) return framing_.Short(Code::Ack);
    SetSettings(factorySettings);
    ++factoryResets;
    return framing_.Short(Code::Ack);
  }
  read_.active = true;
  read_.code = code;
  // The data is copied at request time, so a write that arrives during a read does not change what
  // the read returns.
  read_.data = code == Code::ReadIdentification ? IdentityData() : settingsReply;
  if (code == Code::ReadSettings && shapeSettingsReply) shapeSettingsReply(read_.data);
  if (read_.data.size() > kMaxReadLength) read_.data.resize(kMaxReadLength);
  read_.index = 0;
  return NextReadBlock();
}

Frame EscModel::NextReadBlock() {
  // An empty closing block is built without a data pointer.
  const size_t offset = static_cast<size_t>(read_.index) * 16;
  const size_t n = std::min<size_t>(16, read_.data.size() - offset);
  Frame frame = framing_.Block(read_.code, static_cast<uint16_t>(read_.index),
                               n ? read_.data.data() + offset : nullptr, n);
  // blocksSent counts resends as well, so corruption ordinals cover every block sent.
  ++blocksSent;
  if (corruptSentBlock && corruptSentBlock(blocksSent)) {
    // Inverting both CRC bytes always changes the CRC, so the spoilt block can never pass.
    frame[n + 5] ^= 0xFF;
    frame[n + 6] ^= 0xFF;
  }
  return frame;
}

std::optional<Frame> EscModel::OnDataBlock(const frames::BlockView& block) {
  // The ordinal is taken before the refusal hook runs, so refused blocks use up ordinals too.
  const uint32_t ordinal = ++blocksReceived;
  const Frame ack = framing_.Short(Code::Ack);
  const Frame nak = framing_.Short(Code::Nak);
  if (refuseReceivedBlock && refuseReceivedBlock(ordinal)) return nak;

  const std::vector<uint8_t> data(block.data, block.data + block.count);

  // A resend of the block stored last (its acknowledgement was lost): acknowledge again, store
  // nothing.
  if (write_.active && block.code == write_.code && write_.expected > 0 &&
      block.index == write_.expected - 1 && block.count == 16 &&
      std::equal(data.begin(), data.end(),
                 write_.data.begin() + static_cast<long>(block.index) * 16))
    return ack;
  // After a transfer completes, a resend of its closing block is acknowledged again until a hello
  // or a new index-0 block clears lastClosing_.
  if (!write_.active && lastClosing_.valid && block.code == lastClosing_.code &&
      block.index == lastClosing_.index && data == lastClosing_.data)
    return ack;

  // Index 0 always starts a new transfer and drops any partial data from an unfinished one.
  if (block.index == 0) {
    write_ = {true, block.code, 0, {}};
    lastClosing_.valid = false;
  }
  // A block out of order, a different code mid-transfer, or a block with no transfer open is
  // NAKed.
  if (!write_.active || block.code != write_.code || block.index != write_.expected) return nak;

  if (block.code == Code::FirmwareSection2 && block.index == 0 && !interruptedVersion.empty())
    driverVersion = interruptedVersion;  // the old firmware is being overwritten
  // A full block extends the transfer, and any shorter block closes it. A 40-byte write is blocks
  // 0 and 1 of 16 bytes plus block 2 of 8. A 32-byte write needs an empty block 2.
  if (block.count == 16) {
    write_.data.insert(write_.data.end(), data.begin(), data.end());
    ++write_.expected;
    ++blocksStored;
    return ack;
  }
  // The closing block: the transfer is complete if the ESC can take what it carries.
  std::vector<uint8_t> whole = write_.data;
  whole.insert(whole.end(), data.begin(), data.end());
  // After this NAK, write_ stays active with the same expected index, so the closing block can be
  // sent again.
  if (!Complete(block.code, whole)) return nak;
  ++blocksStored;
  write_.active = false;
  lastClosing_ = {true, block.code, block.index, data};
  return ack;
}

bool EscModel::Complete(uint8_t code, const std::vector<uint8_t>& data) {
  switch (code) {
    case Code::FirmwareSection1:
      image1 = data;
      image1Pending_ = true;
      return true;
    case Code::FirmwareSection2:
      image2 = data;
      // An upgrade counts only when section 1 came first. A section 2 on its own is stored but not
      // counted.
      if (image1Pending_) {
        image1Pending_ = false;
        ++upgrades;
        if (onUpgrade) onUpgrade(*this);
      }
      return true;
    case Code::WriteSettings: {
      const LayoutInfo info = InfoFor(Layout());
      // A settings block must be exactly the layout's block length; any other length is NAKed.
      if (data.size() != info.blockLength) return false;
      if (dropSettingsWrite && dropSettingsWrite()) return true;  // acknowledged, not stored
      if (settingsReply.size() < info.blockOffset + info.blockLength)
        settingsReply.resize(info.blockOffset + info.blockLength);
      std::copy(data.begin(), data.end(),
                settingsReply.begin() + static_cast<long>(info.blockOffset));
      // settingsWrites logs only writes that were stored, not those the hook dropped.
      settingsWrites.push_back(data);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace vestrel::emu
