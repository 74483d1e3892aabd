// Window tests with the texts the package installs (data/lang.ini) and a language chosen as the
// Language menu stores it, on the in-process adaptor.
#pragma once

#include <QFile>
#include <QTest>
#include <memory>
#include <string>

#include "core/LanguageChoice.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {

class ShippedTextsWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    QFile shipped(QStringLiteral(VESTREL_SOURCE_DIR "/data/lang.ini"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    WriteData(QStringLiteral("lang.ini"), shipped.readAll());
    QFile::remove(QString::fromStdString(LanguageChoicePath()));
  }
  void TearDown() override {
    frm.reset();
    QFile::remove(QString::fromStdString(LanguageChoicePath()));
    AppTest::TearDown();
  }

  // The language as the Language menu stores it ("english" or "chinese").
  void Choose(const char* language) {
    ASSERT_TRUE(SaveLanguageChoice(LanguageChoicePath(), std::string(language) == "chinese"
                                                             ? LanguageChoice::Chinese
                                                             : LanguageChoice::English)
                    .ok());
  }

  // The window on the in-process controller, shown and activated once.
  void Open() {
    auto hid = std::make_unique<emu::InProcessHid>(clock);
    hidCtl = hid.get();
    frm = std::make_unique<TfrmMain>(clock, std::move(hid));
    current = frm.get();
    frm->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frm->FirstActivationPending(); }, 5000));
  }

  bool Ready() const {
    return frm->State().Connected && frm->Screen().LampColour(Lamp::Shape1) == Colour::Lime;
  }
  std::string Text(const char* key) const { return frm->Texts().Lookup(key, "?"); }

  std::unique_ptr<TfrmMain> frm;
  emu::InProcessHid* hidCtl = nullptr;
  std::shared_ptr<emu::Emulator> emulator;
};

}  // namespace vestrel::testing
