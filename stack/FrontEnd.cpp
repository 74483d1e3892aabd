// The stack as the window and vestrel-cli run it (Stack::ForFrontEnd).
#include <functional>
#include <memory>
#include <utility>

#include "core/DataFiles.h"
#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "stack/Stack.h"
#include "stack/SystemSleepGuard.h"

namespace vestrel {
namespace {

// A controller that never finds a device: a front end without any HID access.
class NoHidDevices : public HidController {
 public:
  void SetDeviceChangeHandler(std::function<void()>) override {}
  void Enumerate(const std::function<bool(HidDevice&, int)>&) override {}
  std::unique_ptr<HidDevice> CheckOut(int) override { return nullptr; }
};

}  // namespace

std::unique_ptr<Stack> Stack::ForFrontEnd(std::unique_ptr<HidController> hid, Clock& clock,
                                          Screen& screen, const LanguageTexts& texts,
                                          DiagnosticLog& log, std::function<void()> startPolling) {
  if (!hid) hid = std::make_unique<NoHidDevices>();
  hid->DevThreadSleepTime = 20;
  if (ActiveDiagnosticLog() == nullptr) SetActiveDiagnosticLog(&log);
  auto stack = std::make_unique<Stack>(*hid, clock, screen, texts, vestrel::DataFolders(),
                                       std::move(startPolling));
  stack->ownedHid_ = std::move(hid);
  stack->frontEndLog_ = &log;
  stack->SetSleepGuard(CreateSystemSleepGuard());
  // The log starts with how things stand, and is saved by itself after a failed command.
  log.SetHeaderSource([s = stack.get()] { return s->LogHeader(); });
  log.SetFailureFolder(DefaultFailureLogFolder());
  // The window and the command line never drive one adaptor at the same time.
  stack->Adaptors().SetExclusive(true);
  return stack;
}

}  // namespace vestrel
