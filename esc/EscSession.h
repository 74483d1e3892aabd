// The ESC operations of the main controller: the connection poll and identification, the
// settings read-back, Apply and Defaults. Each is given exactly what it uses: the command link,
// the clock, the shared state, the screen and the language texts.
#pragma once

#include <functional>
#include <string>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"
#include "link/CommandLink.h"

namespace vestrel {

class EscSession {
 public:
  // The catalogue operations the poll runs after an identification.
  struct CatalogueHooks {
    std::function<void()> CheckDatabase;
    std::function<void()> LoadSoftwareList;
  };

  EscSession(CommandLink& link, Clock& clock, SessionState& state, Screen& screen,
             const LanguageTexts& texts, CatalogueHooks catalogue)
      : link_(link),
        clock_(clock),
        state_(state),
        screen_(screen),
        texts_(texts),
        catalogue_(std::move(catalogue)) {}

  // One connection poll: hello, and while no ESC is identified, identification, catalogue,
  // firmware list, Device menu, lamp and settings read.
  void PollConnection();
  // Reads the identification block; "" on success, else "Get Information Fail.".
  std::string ReadDeviceInfo();

  // Reads the settings into SettingsBuffer and shows them; "" on success, else a failure text.
  std::string ReadSettings();
  void ShowSettings(SettingList list, int factoryIndex, int value, int optionCount, bool enable);
  // Writes the seven lists' choices; "" on success, else a failure text.
  std::string WriteSettings();

  // The Apply and Defaults commands, with their closing messages.
  void btnUpdateClick();
  void btnDefaultClick();

 private:
  void RemoveDriverVersionItem();

  CommandLink& link_;
  Clock& clock_;
  SessionState& state_;
  Screen& screen_;
  const LanguageTexts& texts_;
  CatalogueHooks catalogue_;
};

}  // namespace vestrel
