// Several HID controllers shown as one: the devices of each, one after the other, in one list
// (real adaptors first, then the emulated one). Device-change events of every part come through.
#pragma once

#include <memory>
#include <vector>

#include "hid/HidController.h"

namespace vestrel {

class CompositeHidController : public HidController {
 public:
  explicit CompositeHidController(std::vector<std::unique_ptr<HidController>> parts);
  ~CompositeHidController() override;

  void SetDeviceChangeHandler(std::function<void()> handler) override;
  void Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) override;
  std::unique_ptr<HidDevice> CheckOut(int index) override;
  // The parts' libraries, each once.
  std::string LibraryVersion() const override;

 private:
  std::vector<std::unique_ptr<HidController>> parts_;
  std::shared_ptr<std::function<void()>> deviceChange_;
};

// The controller of the running tool: real adaptors through hidraw and, when VESTREL_EMULATOR
// names a socket, the emulated adaptor of vestrel-emulator beside them.
std::unique_ptr<HidController> CreateSystemHidController();

}  // namespace vestrel
