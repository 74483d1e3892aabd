// Window tests on the in-process adaptor: the window shown and activated once, the emulated ESC
// the test plugs in, and the file dialog answered with `chosen` (each request kept).
#pragma once

#include <QString>
#include <QTest>
#include <memory>
#include <vector>

#include "app/Modal.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {

class InProcessWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    previousChooser_ = app::SetFileChooser([this](const app::FileRequest& request) {
      requests.push_back(request);
      return chosen;
    });
  }
  void TearDown() override {
    frm.reset();
    app::SetFileChooser(previousChooser_);
    AppTest::TearDown();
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

  // The ESC identified: the lamp lit.
  bool Ready() const {
    return frm->State().Connected && frm->Screen().LampColour(Lamp::Shape1) == Colour::Lime;
  }

  std::unique_ptr<TfrmMain> frm;
  emu::InProcessHid* hidCtl = nullptr;
  std::shared_ptr<emu::Emulator> emulator;
  QString chosen;  // what the file dialog answers
  std::vector<app::FileRequest> requests;

 private:
  app::FileChooser previousChooser_;
};

}  // namespace vestrel::testing
