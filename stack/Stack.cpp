#include "stack/Stack.h"

#include <utility>

#include "core/Text.h"
#include "esc/SettingsModel.h"
#include "firmware/Catalogue.h"

namespace vestrel {

Stack::Stack(HidController& hidCtl, Clock& clock, Screen& screen, const LanguageTexts& texts,
             std::string dataFolder, std::function<void()> startPolling)
    : screen_(screen), texts_(texts), dataFolder_(std::move(dataFolder)) {
  adaptors_ = std::make_unique<AdaptorManager>(hidCtl, clock, state_, std::move(startPolling));
  link_ = std::make_unique<CommandLink>(*adaptors_, clock, state_, screen);
  esc_ = std::make_unique<EscSession>(
      *link_, clock, state_, screen, texts,
      EscSession::CatalogueHooks{
          [this] { CheckDatabase(); },
          [this] { upgrade_->MarkFirmwareList(LoadSoftwareList(state_, screen_)); }});
  upgrade_ = std::make_unique<FirmwareUpgrade>(*link_, clock, state_, screen, texts, dataFolder_);
  upgrade_->SetSettingsAccess(
      {[this] { return ReadSettingValues(); },
       [this](const SettingValues& values) {
         for (size_t i = 0; i < kSettings.size(); ++i)
           screen_.SetListIndex(kSettings[i].list, values[i]);
         if (!esc_->WriteSettings().empty()) return false;
         const std::optional<SettingValues> back = ReadSettingValues();
         return back && *back == values;
       },
       [this](int setting, int value) {
         const SettingList list = kSettings[static_cast<size_t>(setting)].list;
         if (value < 0 || value >= screen_.ListCount(list)) return std::to_string(value);
         std::string text = screen_.ListItem(list, value);
         if (const size_t mark = text.find("(*)"); mark != std::string::npos) text.erase(mark);
         return TrimControl(text);
       }});
}

// The layers go top down: nothing may use the link or the adaptor after it is gone.
Stack::~Stack() {
  upgrade_.reset();
  esc_.reset();
  link_.reset();
  adaptors_.reset();
}

void Stack::StartUp() {
  state_.MessageKey.clear();
  state_.FrameHead = kFrameHead;
  state_.FrameTail = kFrameTail;
  state_.DeviceAnswering = false;
  state_.Connected = false;
  state_.Polling = false;
  state_.DbVersion.clear();
  // The start-up catalogue check looks for this family.
  state_.FamilyTitle = "AIRPLANE_ESC_HV";
  state_.ControllerName.clear();
  state_.DriverVersion.clear();
  CheckDatabase();
}

void Stack::PollTick() {
  // An adaptor another program holds is taken as soon as that program lets it go.
  if (adaptors_->AdaptorHeld() && !state_.Connected) {
    adaptors_->SelectAdaptor();
    if (adaptors_->AdaptorHeld()) return;
  }
  // Without an adaptor a tick still polls while the screen shows an ESC: the hello cannot be
  // written, so that poll returns the screen to the state without an ESC.
  if (!adaptors_->AdaptorPresent() && !state_.Connected && !ControllerLampLit(screen_)) return;
  if (state_.DeviceAnswering) return;
  if (state_.Polling) return;
  esc_->PollConnection();
}

std::optional<SettingValues> Stack::ReadSettingValues() {
  if (!esc_->ReadSettings().empty()) return std::nullopt;
  const SettingsLayout& layout = LayoutForFamily(state_.FamilyTitle);
  SettingValues values{};
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = state_.SettingsBuffer[layout.settingsOffset + i];
  return values;
}

void Stack::CheckDatabase() {
  vestrel::CheckDatabase(state_, screen_, texts_, dataFolder_);
}

}  // namespace vestrel
