// What the front ends say about where things stand: the first thing missing wins, and the notice
// names the ESC and where a catalogue goes, in the chosen language.
#include "stack/Situation.h"

#include <gtest/gtest.h>

namespace vestrel::testing {
namespace {

TEST(Situation, TheFirstThingMissingFromPortToCatalogueIsNamed) {
  struct Case {
    SituationFacts facts;
    Situation expected;
  } cases[] = {
      {{}, Situation::NoAdaptor},
      // An adaptor that cannot be opened is named even though it is not usable as present.
      {{.adaptorWithoutAccess = true}, Situation::AdaptorWithoutAccess},
      {{.adaptorPresent = true,
        .adaptorWithoutAccess = true,
        .escIdentified = true,
        .catalogueFound = true,
        .escListed = true},
       Situation::AdaptorWithoutAccess},
      {{.adaptorPresent = true}, Situation::NoEsc},
      {{.adaptorPresent = true, .catalogueFound = true, .escListed = true}, Situation::NoEsc},
      {{.adaptorPresent = true, .escIdentified = true}, Situation::NoCatalogue},
      // An ESC that answers with a settings reply too short to read is not "no ESC".
      {{.adaptorPresent = true, .settingsReplyShort = true, .catalogueFound = true},
       Situation::SettingsUnreadable},
      {{.settingsReplyShort = true}, Situation::NoAdaptor},
      // A catalogue that cannot be used is named before the list it could not give, and also
      // when what stands in its place is not a file at all.
      {{.adaptorPresent = true,
        .escIdentified = true,
        .catalogueFound = true,
        .catalogueUnusable = true},
       Situation::CatalogueUnusable},
      {{.adaptorPresent = true, .escIdentified = true, .catalogueUnusable = true},
       Situation::CatalogueUnusable},
      {{.adaptorPresent = true, .escIdentified = true, .catalogueFound = true},
       Situation::NotListed},
      {{.adaptorPresent = true, .escIdentified = true, .catalogueFound = true, .escListed = true},
       Situation::Ready},
      // An ESC still shown after the adaptor went is not identified any more.
      {{.escIdentified = true, .catalogueFound = true, .escListed = true}, Situation::NoAdaptor},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(DecideSituation(cases[i].facts), cases[i].expected) << "case " << i;
}

TEST(Situation, NoticesNameTheEscAndTheCatalogueFolderInTheChosenLanguage) {
  SessionState state;
  state.ControllerName = "EMU-%2";  // a name that looks like a marker stays as it is
  state.FamilyTitle = "AIRPLANE";
  LanguageTexts english;
  const std::string folder = "/home/pilot/.local/share/vestrel/";

  const std::string notListed = SituationText(Situation::NotListed, english, state, folder);
  EXPECT_NE(notListed.find("ESC EMU-%2 (family AIRPLANE)"), std::string::npos) << notListed;
  EXPECT_NE(notListed.find("File > Open catalogue..."), std::string::npos) << notListed;
  EXPECT_NE(notListed.find(folder), std::string::npos) << notListed;
  EXPECT_NE(SituationText(Situation::NoCatalogue, english, state, folder).find(folder),
            std::string::npos);
  EXPECT_EQ(SituationText(Situation::Ready, english, state, folder), "");
  EXPECT_EQ(SituationText(Situation::AdaptorWithoutAccess, english, state, folder), "");

  LanguageTexts chinese;
  chinese.LangIni = IniFile::Parse(
      "[chinese]\nnotice_not_listed=电调 %1（%2）未列入固件库：%3\nnotice_no_esc=没有电调应答。\n");
  chinese.LangSection = "chinese";
  EXPECT_EQ(SituationText(Situation::NotListed, chinese, state, folder),
            "电调 EMU-%2（AIRPLANE）未列入固件库：" + folder);
  EXPECT_EQ(SituationText(Situation::NoEsc, chinese, state, folder), "没有电调应答。");
  // A key the file lacks falls back to the English text.
  EXPECT_EQ(SituationText(Situation::NoAdaptor, chinese, state, folder),
            SituationText(Situation::NoAdaptor, english, state, folder));
}

}  // namespace
}  // namespace vestrel::testing
