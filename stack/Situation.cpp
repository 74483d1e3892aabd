#include "stack/Situation.h"

#include <initializer_list>

namespace vestrel {
namespace {

// Puts values[n - 1] in place of each %n, in one pass: a value is never searched again, so a
// name that holds "%2" stays as it is.
std::string Fill(const std::string& text, std::initializer_list<std::string> values) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
        static_cast<size_t>(text[i + 1] - '0') <= values.size()) {
      out += *(values.begin() + (text[i + 1] - '1'));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Situation DecideSituation(const SituationFacts& facts) {
  // The next step is always the first thing missing, from the USB port to the catalogue.
  if (facts.adaptorWithoutAccess) return Situation::AdaptorWithoutAccess;
  if (!facts.adaptorPresent) return Situation::NoAdaptor;
  if (!facts.escIdentified) return Situation::NoEsc;
  if (!facts.catalogueFound) return Situation::NoCatalogue;
  if (!facts.escListed) return Situation::NotListed;
  return Situation::Ready;
}

std::string SituationText(Situation situation, const LanguageTexts& texts,
                          const SessionState& state, const std::string& userDataFolder) {
  switch (situation) {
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
          {state.ControllerName, state.FamilyTitle, userDataFolder});
    case Situation::AdaptorWithoutAccess:
    case Situation::Ready:
      break;
  }
  return {};
}

}  // namespace vestrel
