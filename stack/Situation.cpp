/*
 * Chooses, from facts a front end gathers, the one step the user needs next, and builds the
 * notices for it. Each text is looked up by key in the language texts with an English default, and
 * values go in through Fill. SettingsReplyText and CatalogueUnusableText make the problem sentence
 * that SituationText uses for the two situations that carry one.
 */
#include "stack/Situation.h"

#include <initializer_list>

#include "core/Text.h"

namespace vestrel {
namespace {

// Puts values[n - 1] in place of each %n, in one pass: a value is never searched again, so a
// name that holds "%2" stays as it is.
std::string Fill(const std::string& text, std::initializer_list<std::string> values) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only one digit after % is read, and only up to the count of values: with {"A", "B"}, "%1
    // (%2)" gives "A (B)", while "%3" and a lone trailing % are copied as they are.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
        static_cast<size_t>(text[i + 1] - '0') <= values.size()) {
      out += *(values.begin() + (text[i + 1] - '1'));
      // Skips the digit the value has replaced.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Facts are tried in order and the first match wins: with an adaptor present, an ESC identified, a
// catalogue found and the ESC not listed, the answer is NotListed; set adaptorWithoutAccess as
// well and it is AdaptorWithoutAccess, whatever else holds.
Situation DecideSituation(const SituationFacts& facts) {
  // The next step is always the first thing missing, from the USB port to the catalogue.
  if (facts.adaptorWithoutAccess) return Situation::AdaptorWithoutAccess;
  if (!facts.adaptorPresent) return Situation::NoAdaptor;
  // A short settings reply counts only before identification: once escIdentified is set, that flag
  // is ignored and the catalogue facts decide.
  if (!facts.escIdentified)
    return facts.settingsReplyShort ? Situation::SettingsUnreadable : Situation::NoEsc;
  // Something that stands where the catalogue goes but cannot be used is named for what it is.
  if (facts.catalogueUnusable) return Situation::CatalogueUnusable;
  if (!facts.catalogueFound) return Situation::NoCatalogue;
  if (!facts.escListed) return Situation::NotListed;
  return Situation::Ready;
}

// The ESC's name and family go through Unambiguous before they fill %1 and %2; the byte counts
// fill %3 and %4.
std::string SettingsReplyText(const LanguageTexts& texts, const SessionState& state,
                              size_t received, size_t needed) {
  return Fill(texts.Lookup("settings_reply_short",
                           "ESC %1 (family %2) answers, but its settings reply is too short: %3 "
                           "bytes, where its settings need %4. Its settings cannot be read, so "
                           "settings and upgrades are not offered for it."),
              {Unambiguous(state.ControllerName), Unambiguous(state.FamilyTitle),
               std::to_string(received), std::to_string(needed)});
}

std::string CatalogueUnusableText(const LanguageTexts& texts, const std::string& path,
                                  const std::string& why) {
  return Fill(texts.Lookup("catalogue_unusable", "The catalogue %1 cannot be used: %2."),
              {path, why});
}

std::string SituationText(Situation situation, const LanguageTexts& texts,
                          const SessionState& state, const std::string& userDataFolder,
                          const std::string& problem) {
  switch (situation) {
    case Situation::SettingsUnreadable:
      // The problem sentence is the whole notice here, with no next step added.
      return problem;
    case Situation::CatalogueUnusable:
      // The caller's problem sentence comes first, then the step that names the user's data
      // folder.
      return problem + " " +
             Fill(texts.Lookup("notice_catalogue_unusable",
                               "Settings and upgrades need a catalogue that can be used: open one "
                               "with File > Open catalogue..., or put it in %1"),
                  {userDataFolder});
    case Situation::NoAdaptor:
      return texts.Lookup("notice_no_adaptor",
                          "No adaptor found. Plug the USB adaptor into this computer.");
    case Situation::NoEsc:
      return texts.Lookup("notice_no_esc",
                          "The adaptor is ready, but no ESC answers. Connect the ESC to the "
                          "adaptor and connect the ESC's battery.");
    case Situation::NoCatalogue:
      return Fill(texts.Lookup("notice_no_catalogue",
                               "No catalogue (settings.db3) was found, so settings and "
                               "upgrades are not offered. Open one with File > Open "
                               "catalogue..., or put it in %1"),
                  {userDataFolder});
    case Situation::NotListed:
      return Fill(
          texts.Lookup(
              "notice_not_listed",
              "ESC %1 (family %2) answers, but the catalogue does not list it. Settings and "
              "upgrades "
              "need a catalogue that lists it: open one with File > Open catalogue..., or put it "
              "in %3"),
          {Unambiguous(state.ControllerName), Unambiguous(state.FamilyTitle), userDataFolder});
    // Both fall through to the empty string after the switch.
    case Situation::AdaptorWithoutAccess:
    case Situation::Ready:
      break;
  }
  return {};
}

}  // namespace vestrel
