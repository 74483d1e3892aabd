// Window tests with the texts the package installs (data/lang.ini) and a language chosen as the
// Language menu stores it, on the in-process adaptor.
#pragma once

#include <QFile>
#include <string>

#include "core/LanguageChoice.h"
#include "tests/app/InProcessWindow.h"

namespace vestrel::testing {

class ShippedTextsWindowTest : public InProcessWindowTest {
 protected:
  void SetUp() override {
    InProcessWindowTest::SetUp();
    QFile shipped(QStringLiteral(VESTREL_SOURCE_DIR "/data/lang.ini"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    WriteData(QStringLiteral("lang.ini"), shipped.readAll());
    QFile::remove(QString::fromStdString(LanguageChoicePath()));
  }
  void TearDown() override {
    frm.reset();
    QFile::remove(QString::fromStdString(LanguageChoicePath()));
    InProcessWindowTest::TearDown();
  }

  // The language as the Language menu stores it ("english" or "chinese").
  void Choose(const char* language) {
    ASSERT_TRUE(SaveLanguageChoice(LanguageChoicePath(), std::string(language) == "chinese"
                                                             ? LanguageChoice::Chinese
                                                             : LanguageChoice::English)
                    .ok());
  }

  std::string Text(const char* key) const { return frm->Texts().Lookup(key, "?"); }
};

}  // namespace vestrel::testing
