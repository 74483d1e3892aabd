#include "esc/EscSession.h"

#include <array>
#include <cstdint>

#include "core/DiagnosticLog.h"
#include "esc/Identity.h"
#include "esc/SettingsModel.h"
#include "link/Handshake.h"

namespace vestrel {
namespace {

constexpr uint32_t kHelloSpacingMs = 150;
constexpr uint32_t kSettingsSettleMs = 500;
const std::string kDriverVersionCaption = "ESC Driver Version ";
const std::string kMark = "(*)";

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
  screen_.SetLampColour(Lamp::Shape2, Colour::DarkGreen);

  [&] {
    uint32_t tryStart = 0;
    // The poll's own rhythm: tries spaced from the start of the last one, one receive attempt
    // each, and no flags to end it early.
    for (int n = 0;; ++n) {
      if (n > 0) WaitSince(clock_, tryStart, kHelloSpacingMs);
      tryStart = clock_.TickMs();
      if (link_.SendCommand(Code::Hello) == 0) {
        state_.Connected = false;
        return;
      }
      if (link_.CheckAck(Code::HelloAnswer) == 0) break;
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
    if (!ReadSettings().empty()) {
      state_.Connected = false;
      EnableSettingControls(screen_, false);
      return;
    }
    success = true;
  }();

  if (!success && !state_.Connected) {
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
  state_.DeviceAnswering = false;
  state_.Polling = false;
}

std::string EscSession::ReadDeviceInfo() {
  screen_.SetBusyCursor(true);
  std::array<uint8_t, 512> buffer{};
  std::string result = "Get Information Fail.";
  if (link_.ReceiveBlocks(Code::ReadIdentification, buffer.data()) != 0) {
    const EscIdentity identity = ParseIdentity(buffer.data());
    state_.DriverVersion = identity.DriverVersion;
    state_.ControllerName = identity.ControllerName;
    state_.FamilyTitle = identity.FamilyTitle;
    result.clear();
  }
  screen_.SetBusyCursor(false);
  return result;
}

std::string EscSession::ReadSettings() {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  screen_.SetBusyCursor(true);
  std::string result = "Error.";
  const Handshake hello =
      SendHello(link_, clock_, kHandshakePauseMs, [&] { return state_.DeviceAnswering; });
  if (HandshakeAnswered(hello, kReadSettingsHello, result)) {
    if (link_.ReceiveBlocks(Code::ReadSettings, state_.SettingsBuffer.data()) == 0) {
      result = "Get Settings Fail.";
    } else {
      const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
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

std::string EscSession::WriteSettings() {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  std::string result = "Error.";
  const Handshake hello = SendHello(link_, clock_, kHandshakePauseMs,
                                    [&] { return state_.Connected && state_.DeviceAnswering; });
  if (!HandshakeAnswered(hello, kWriteSettingsHello, result)) return result;
  const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const int index = screen_.ListIndex(kSettings[i].list);
    // A list without a selection (the ESC reported a value outside it) writes back the byte
    // exactly as the ESC reported it.
    if (index >= 0)
      state_.SettingsBuffer[layout.settingsOffset + i] = static_cast<uint8_t>(index & 0xFF);
  }
  const int sent =
      link_.SendBlocks(Code::WriteSettings, state_.SettingsBuffer.data() + layout.blockOffset,
                       static_cast<int>(layout.blockLength), kSettingsSettleMs);
  return sent != 0 ? "" : "Update Settings Fail.";
}

void EscSession::btnUpdateClick() {
  if (state_.DeviceAnswering || !state_.Connected) return;
  state_.DeviceAnswering = true;
  screen_.SetWindowEnabled(false);
  const std::string result = WriteSettings();
  state_.DeviceAnswering = false;
  NoteEvent("apply result: " + (result.empty() ? std::string("success") : result));
  ShowStatus(screen_, texts_.Message(result.empty() ? "setting_succ" : "setting_fail"), 1);
  if (ControllerLampLit(screen_)) screen_.SetButtonEnabled(Button::btnUpdateFirmware, true);
  screen_.SetWindowEnabled(true);
}

void EscSession::btnDefaultClick() {
  if (state_.DeviceAnswering || !state_.Connected) return;
  state_.DeviceAnswering = true;
  screen_.SetWindowEnabled(false);

  // The recorded texts only decide between success and failure; the user sees the language text.
  std::string recorded = "Error.";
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
    const Handshake request = SendUntilAcknowledged(link_, clock_, Code::FactoryDefaults, Code::Ack,
                                                    0, [&] { return state_.Connected; });
    if (!HandshakeAnswered(request, kDefaultsRequest, recorded)) {
      if (request != Handshake::WriteFailed) state_.Connected = false;
      return false;
    }
    recorded = ReadSettings();
    if (!recorded.empty()) {
      EnableSettingControls(screen_, false);
      return false;
    }
    return true;
  }();

  state_.DeviceAnswering = false;
  NoteEvent("defaults result: " + (success ? std::string("success") : recorded));
  ShowStatus(screen_, texts_.Message(success ? "default_succ" : "default_fail"), 1);
  if (ControllerLampLit(screen_)) screen_.SetButtonEnabled(Button::btnUpdateFirmware, true);
  screen_.SetWindowEnabled(true);
}

}  // namespace vestrel
