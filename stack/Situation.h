// Where things stand between the tool, the adaptor, the ESC and the catalogue, and what the user
// does next. Decided from facts every front end has, so the window and the command line say the
// same thing at the same moment.
#pragma once

#include <string>

#include "core/State.h"
#include "core/Texts.h"

namespace vestrel {

enum class Situation {
  AdaptorWithoutAccess,  // an adaptor is there but cannot be opened
  NoAdaptor,             // no adaptor found
  NoEsc,                 // an adaptor, but no ESC answers behind it
  SettingsUnreadable,    // an ESC answers and is listed, but its settings reply is too short
  CatalogueUnusable,     // an ESC is identified, and what stands as settings.db3 cannot be used
  NoCatalogue,           // an ESC is identified, and no catalogue (settings.db3) was found
  NotListed,             // an ESC is identified that the catalogue does not list
  Ready,                 // an ESC is identified and listed: nothing to say
};

struct SituationFacts {
  bool adaptorPresent = false;        // an adaptor is listed and selected
  bool adaptorWithoutAccess = false;  // the bound adaptor cannot be opened
  bool escIdentified = false;         // the ESC answered and told who it is
  bool settingsReplyShort = false;    // the last poll read a settings reply too short to use
  bool catalogueFound = false;        // a settings.db3 was found where data files are looked up
  bool catalogueUnusable = false;     // it was refused (not a catalogue, unreadable, ...)
  bool escListed = false;             // the catalogue lists releases of the identified ESC
};

Situation DecideSituation(const SituationFacts& facts);

// The notice for `situation`, in the chosen language: what is the matter and the next step. The
// identified ESC is named from `state`; `userDataFolder` is where a user puts a catalogue;
// `problem` is the sentence that says what is wrong for SettingsUnreadable and CatalogueUnusable
// (SettingsReplyText, CatalogueUnusableText). Empty for Ready and AdaptorWithoutAccess (that one
// names a command only the front end knows).
std::string SituationText(Situation situation, const LanguageTexts& texts,
                          const SessionState& state, const std::string& userDataFolder,
                          const std::string& problem = {});

// The ESC named from `state` answers, but sent `received` bytes where its settings need `needed`.
std::string SettingsReplyText(const LanguageTexts& texts, const SessionState& state,
                              size_t received, size_t needed);
// The catalogue at `path` cannot be used, for the reason `why` (CheckDatabase's answer).
std::string CatalogueUnusableText(const LanguageTexts& texts, const std::string& path,
                                  const std::string& why);

}  // namespace vestrel
