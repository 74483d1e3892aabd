#include "stack/Stack.h"

#include <utility>

#include "firmware/Catalogue.h"

namespace vestrel {

Stack::Stack(HidController& hidCtl, Clock& clock, Screen& screen, const LanguageTexts& texts,
             std::string dataFolder, std::function<void()> startPolling)
    : screen_(screen), texts_(texts), dataFolder_(std::move(dataFolder)) {
  adaptors_ = std::make_unique<AdaptorManager>(hidCtl, clock, state_, std::move(startPolling));
  link_ = std::make_unique<CommandLink>(*adaptors_, clock, state_, screen);
  esc_ = std::make_unique<EscSession>(
      *link_, clock, state_, screen, texts,
      EscSession::CatalogueHooks{[this] { CheckDatabase(); },
                                 [this] { LoadSoftwareList(state_, screen_); }});
  upgrade_ = std::make_unique<FirmwareUpgrade>(*link_, clock, state_, screen, texts, dataFolder_);
}

// The layers go top down: nothing may use the link or the adaptor after it is gone.
Stack::~Stack() {
  upgrade_.reset();
  esc_.reset();
  link_.reset();
  adaptors_.reset();
}

void Stack::CheckDatabase() {
  vestrel::CheckDatabase(state_, screen_, texts_, dataFolder_);
}

}  // namespace vestrel
