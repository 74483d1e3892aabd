#include "esc/EscSession.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "esc/CommandScope.h"
#include "esc/Identity.h"
#include "esc/SettingsModel.h"
#include "link/Handshake.h"

namespace vestrel {
namespace {

constexpr uint32_t kHelloSpacingMs = 150;
constexpr uint32_t kSettingsSettleMs = 500;
const std::string kDriverVersionCaption = "ESC Driver Version ";
const std::string kMark = "(*)";
// Recorded (not shown) when a command's transfer went through but the read-back disagrees.
const char kNotStored[] = "Settings Not Stored.";
const char kNotReset[] = "Defaults Not Restored.";

// The result texts of each command's handshakes, by how they failed (Apply's end without a full
// stop). A handshake given up before any try went unanswered keeps the text held.
constexpr HandshakeTexts kReadSettingsHello{"Connect Fail.", "Return Fail."};
constexpr HandshakeTexts kWriteSettingsHello{"Connect Fail", "Return Fail"};
constexpr HandshakeTexts kDefaultsHello{"Connect Fail.", "Return Fail."};
constexpr HandshakeTexts kDefaultsRequest{"SendCommand Fail.", "Return Fail."};

}  // namespace

void EscSession::RemoveDriverVersionItem() {
  while (screen_.DeviceMenuCount() > 1)
    screen_.RemoveDeviceMenuItem(screen_.DeviceMenuCount() - 1);
}

void EscSession::PollConnection() {
  state_.Polling = true;
  bool success = false;
  ShortSettingsReply pollShort;
  screen_.SetLampColour(Lamp::Shape2, Colour::DarkGreen);

  [&] {
    uint32_t tryStart = 0;
    // The poll's own rhythm: tries spaced from the start of the last one, one receive attempt
    // each, and no flags to end it early.
    for (int n = 0;; ++n) {
      if (n > 0) WaitSince(clock_, tryStart, kHelloSpacingMs);
      tryStart = clock_.TickMs();
      if (link_.SendCommand(Code::Hello) == LinkResult::Failure) {
        state_.Connected = false;
        return;
      }
      if (link_.CheckAck(Code::HelloAnswer) == AckResult::Acknowledged) break;
      if (n + 1 >= kHandshakeTries) {
        state_.Connected = false;
        return;
      }
    }
    if (state_.Connected) return;  // an identified ESC still answers

    state_.DeviceAnswering = true;
    if (!ReadDeviceInfo().empty()) return;

    state_.Connected = true;
    if (catalogue_.CheckDatabase) catalogue_.CheckDatabase();
    if (catalogue_.LoadSoftwareList) catalogue_.LoadSoftwareList();
    if (screen_.SoftwareCount() == 0) return;  // identified, but the catalogue lists nothing

    RemoveDriverVersionItem();
    screen_.AddDeviceMenuItem(kDriverVersionCaption + VersionPart(state_.DriverVersion), true);
    screen_.SetLampColour(Lamp::Shape1, Colour::Lime);

    state_.SettingsBuffer.fill(0);
    const std::string read = ReadSettings();
    if (!read.empty()) {
      pollShort = readShort_;
      state_.Connected = false;
      EnableSettingControls(screen_, false);
      return;
    }
    success = true;
  }();

  if (!success && !state_.Connected) ShowNoEsc();
  shortReply_ = pollShort;
  state_.DeviceAnswering = false;
  state_.Polling = false;
}

void EscSession::ShowNoEsc() {
  RemoveDriverVersionItem();
  screen_.SetLampColour(Lamp::Shape1, Colour::DarkGreen);
  state_.MessageKey.clear();
  screen_.SetStatusText("");
  screen_.SetSoftwareEnabled(false);
  screen_.SetButtonEnabled(Button::btnUpdate, false);
  screen_.SetButtonEnabled(Button::btnDefault, false);
  screen_.SetButtonEnabled(Button::btnUpdateFirmware, false);
  EnableSettingControls(screen_, false);
}

void EscSession::ForgetEsc() {
  state_.Connected = false;
  ShowNoEsc();
}

std::string EscSession::ReadDeviceInfo() {
  screen_.SetBusyCursor(true);
  std::array<uint8_t, 512> buffer{};
  std::string result = "Get Information Fail.";
  if (link_.ReceiveBlocks(Code::ReadIdentification, buffer.data()) == LinkResult::Success) {
    const EscIdentity identity = ParseIdentity(buffer.data());
    state_.DriverVersion = identity.DriverVersion;
    state_.ControllerName = identity.ControllerName;
    state_.FamilyTitle = identity.FamilyTitle;
    result.clear();
  }
  screen_.SetBusyCursor(false);
  return result;
}

std::string EscSession::CheckSameEsc() {
  const bool answering = state_.DeviceAnswering;
  const bool connected = state_.Connected;
  state_.DeviceAnswering = true;
  std::array<uint8_t, CommandLink::kAssemblySize> buffer{};
  const auto readIdentity = [&] {
    size_t received = 0;
    return link_.ReceiveBlocks(Code::ReadIdentification, buffer.data(), &received) ==
               LinkResult::Success &&
           received >= 3 * kIdentityFieldSize;
  };
  bool read = readIdentity();
  if (!read) {
    // One lost report ends a block read. Read once more, opened with a hello as every read is;
    // a second failure is the answer.
    NoteEvent("identity check: the read failed, reading once more");
    buffer.fill(0);
    read = SendHello(link_, clock_, kHandshakePauseMs,
                     [&] { return state_.DeviceAnswering && !state_.StopRequested; }) ==
               Handshake::Answered &&
           readIdentity();
    // The failed read gave the connection up; the ESC has answered in full after all. A stop
    // asked for meanwhile keeps it given up.
    if (read && !state_.StopRequested) state_.Connected = connected;
  }
  state_.DeviceAnswering = answering;
  if (!read) {
    NoteEvent("identity check: the identity could not be read again");
    return texts_.Message("esc_unconfirmed");
  }
  const EscIdentity now = ParseIdentity(buffer.data());
  if (now.DriverVersion == state_.DriverVersion && now.ControllerName == state_.ControllerName &&
      now.FamilyTitle == state_.FamilyTitle)
    return "";
  NoteEvent("identity check: shown " + state_.ControllerName + " / " + state_.FamilyTitle + " / " +
            state_.DriverVersion + ", now answering " + now.ControllerName + " / " +
            now.FamilyTitle + " / " + now.DriverVersion);
  // Identify afresh: the next poll reads the identity and the settings of the ESC now present.
  state_.Connected = false;
  return texts_.Message("esc_changed");
}

std::string EscSession::ReadSettingsBack(const char* command) {
  const bool connected = state_.Connected;
  std::string result = ReadSettings();
  if (result.empty() || result == "USB Error") return result;
  // One lost report ends a block read: read once more (the write is never repeated).
  NoteEvent(std::string(command) + ": the settings read-back failed (" + result +
            "), reading once more");
  result = ReadSettings();
  // The failed read gave the connection up; the ESC has answered in full after all.
  if (result.empty() && !state_.StopRequested) state_.Connected = connected;
  return result;
}

std::string EscSession::ReadSettings() {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  screen_.SetBusyCursor(true);
  std::string result = "Error.";
  readShort_ = {};
  const Handshake hello =
      SendHello(link_, clock_, kHandshakePauseMs, [&] { return state_.DeviceAnswering; });
  if (HandshakeAnswered(hello, kReadSettingsHello, result)) {
    // A reply that does not reach every byte Apply writes back is a failed read: the lists would
    // show, and Apply would write, bytes the ESC never sent.
    const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
    auto reply = state_.SettingsBuffer;
    size_t received = 0;
    const bool read =
        link_.ReceiveBlocks(Code::ReadSettings, reply.data(), &received) == LinkResult::Success;
    if (read && received < layout.blockOffset + layout.blockLength) {
      NoteEvent("settings read: " + std::to_string(received) + " bytes arrived, the " +
                layout.name + " needs " + std::to_string(layout.blockOffset + layout.blockLength));
      readShort_ = {received, layout.blockOffset + layout.blockLength};
    }
    if (!read || received < layout.blockOffset + layout.blockLength) {
      result = "Get Settings Fail.";
    } else {
      state_.SettingsBuffer = reply;
      for (size_t i = 0; i < kSettings.size(); ++i) {
        const SettingSpec& s = kSettings[i];
        ShowSettings(s.list, s.factoryIndex, state_.SettingsBuffer[layout.settingsOffset + i],
                     s.optionCount, true);
      }
      result.clear();
    }
  }
  screen_.SetBusyCursor(false);
  return result;
}

void EscSession::ShowSettings(SettingList list, int factoryIndex, int value, int optionCount,
                              bool enable) {
  const int count = screen_.ListCount(list);
  for (int i = 0; i < count; ++i) {
    std::string text = screen_.ListItem(list, i);
    const size_t mark = text.find(kMark);
    if (mark != std::string::npos) text.erase(mark);
    if (i == factoryIndex) text += kMark;
    screen_.SetListItem(list, i, text);
  }
  screen_.SetListEnabled(list, enable && optionCount != 0);
  screen_.SetListIndex(list, value);  // a value outside the list leaves no selection
}

std::string EscSession::WriteSettings(std::string* refusal) {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  std::string result = "Error.";
  const Handshake hello = SendHello(link_, clock_, kHandshakePauseMs,
                                    [&] { return state_.Connected && state_.DeviceAnswering; });
  if (!HandshakeAnswered(hello, kWriteSettingsHello, result)) return result;
  if (std::string differs = CheckSameEsc(); !differs.empty()) {
    if (refusal != nullptr) *refusal = differs;
    return differs;
  }
  const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const int index = screen_.ListIndex(kSettings[i].list);
    // A list without a selection (the ESC reported a value outside it) writes back the byte
    // exactly as the ESC reported it.
    if (index >= 0)
      state_.SettingsBuffer[layout.settingsOffset + i] = static_cast<uint8_t>(index & 0xFF);
  }
  const auto blockBegin = state_.SettingsBuffer.begin() + static_cast<long>(layout.blockOffset);
  const std::vector<uint8_t> written(blockBegin,
                                     blockBegin + static_cast<long>(layout.blockLength));
  const LinkResult sent = link_.SendBlocks(Code::WriteSettings, written.data(),
                                           static_cast<int>(written.size()), kSettingsSettleMs);
  if (sent == LinkResult::Failure) return "Update Settings Fail.";

  // Every block acknowledged is not yet every byte stored: read the settings back (the lists then
  // show what the ESC holds) and compare the block with what was written.
  const std::string readBack = ReadSettingsBack("apply");
  if (!readBack.empty()) {
    NoteEvent("apply: the settings could not be read back (" + readBack + ")");
    return kNotStored;
  }
  const auto storedBegin = state_.SettingsBuffer.begin() + static_cast<long>(layout.blockOffset);
  for (size_t i = 0; i < written.size(); ++i) {
    if (storedBegin[static_cast<long>(i)] != written[i]) {
      NoteEvent("apply: the ESC holds " + std::to_string(storedBegin[static_cast<long>(i)]) +
                " at byte " + std::to_string(layout.blockOffset + i) + " after " +
                std::to_string(written[i]) + " was written");
      return kNotStored;
    }
  }
  return "";
}

std::string EscSession::btnUpdateClick() {
  CommandScope command(state_, screen_);
  if (!command.Started()) return "USB Error";
  std::string refusal;
  const std::string result = WriteSettings(&refusal);
  command.EndExchange();
  NoteEvent("apply result: " + (result.empty() ? std::string("success") : result));
  const std::string message =
      !refusal.empty() ? refusal : texts_.Message(result.empty() ? "setting_succ" : "setting_fail");
  // A failure saves the log by itself; the message window names the file after the result.
  screen_.ShowInfoWindow(
      result.empty() ? message : WithLogLine(message, SaveLogAfterFailure("apply", texts_)));
  return result;
}

std::string EscSession::btnDefaultClick() {
  CommandScope command(state_, screen_);
  if (!command.Started()) return "USB Error";

  // The recorded texts only decide between success and failure; the user sees the language text.
  std::string recorded = "Error.";
  std::string refusal;
  std::string backupLine;  // says when the settings could not be kept first
  const bool success = [&] {
    // Neither handshake pauses; the hello also ends once the lamp went out.
    bool lampOut = false;
    const Handshake hello = SendHello(link_, clock_, 0, [&] {
      if (!state_.Connected) return false;
      lampOut = !ControllerLampLit(screen_);
      return !lampOut;
    });
    if (!HandshakeAnswered(hello, kDefaultsHello, recorded)) {
      if (lampOut)
        recorded = "USB Error";
      else if (hello != Handshake::WriteFailed)
        state_.Connected = false;
      return false;
    }
    refusal = CheckSameEsc();
    if (!refusal.empty()) return false;
    // The settings as the ESC last reported them are kept before the reset replaces them.
    {
      const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
      std::array<int, kSettingListCount> values{};
      for (size_t i = 0; i < values.size(); ++i)
        values[i] = state_.SettingsBuffer[layout.settingsOffset + i];
      backupLine = KeepSettingsBackup("defaults", values);
    }
    const Handshake request = SendUntilAcknowledged(link_, clock_, Code::FactoryDefaults, Code::Ack,
                                                    0, [&] { return state_.Connected; });
    if (!HandshakeAnswered(request, kDefaultsRequest, recorded)) {
      if (request != Handshake::WriteFailed) state_.Connected = false;
      return false;
    }
    recorded = ReadSettingsBack("defaults");
    if (!recorded.empty()) {
      EnableSettingControls(screen_, false);
      return false;
    }
    // An acknowledged reset is not yet a reset: the read-back must show the factory choices.
    const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
    for (size_t i = 0; i < kSettings.size(); ++i) {
      const uint8_t value = state_.SettingsBuffer[layout.settingsOffset + i];
      if (value != kSettings[i].factoryIndex) {
        recorded = kNotReset;
        NoteEvent("defaults: setting " + std::to_string(i + 1) + " reads " + std::to_string(value) +
                  " after the reset, its factory choice is " +
                  std::to_string(kSettings[i].factoryIndex));
        return false;
      }
    }
    return true;
  }();
  if (!refusal.empty()) recorded = refusal;

  command.EndExchange();
  NoteEvent("defaults result: " + (success ? std::string("success") : recorded));
  const std::string message = WithLogLine(
      !refusal.empty() ? refusal : texts_.Message(success ? "default_succ" : "default_fail"),
      backupLine);
  screen_.ShowInfoWindow(success ? message
                                 : WithLogLine(message, SaveLogAfterFailure("defaults", texts_)));
  return success ? std::string() : recorded;
}

std::string EscSession::KeepSettingsBackup(const std::string& reason,
                                           const std::array<int, kSettingListCount>& values) {
  SettingsFile settings;
  settings.family = state_.FamilyTitle;
  settings.controller = state_.ControllerName;
  settings.driverVersion = state_.DriverVersion;
  for (size_t i = 0; i < values.size(); ++i)
    settings.values[i] = values[i];
  const uint64_t now =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
  const SettingsBackupSave saved = backups_.Keep(settings, reason, now);
  if (saved.error.empty()) {
    NoteEvent("settings kept before " + reason + ": " + saved.path);
    return {};
  }
  NoteEvent("settings could not be kept before " + reason + ": " + saved.error);
  std::string line = texts_.Lookup("backup_failed",
                                   "The settings could not be kept first (%1); there is no copy "
                                   "to restore them from.");
  if (const size_t at = line.find("%1"); at != std::string::npos) line.replace(at, 2, saved.error);
  return line;
}

}  // namespace vestrel
