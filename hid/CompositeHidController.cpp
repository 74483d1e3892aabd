/*
 * Presents several HID controllers as one: Enumerate walks each part in turn and shifts its
 * indices by the device counts of the parts before it, and CheckOut maps a combined index back to
 * one part by counting that part's devices anew. Every part's device-change event goes through one
 * shared handler slot, so setting the handler once reaches all parts.
 */
#include "hid/CompositeHidController.h"

#include <QString>

#include <cstdlib>
#include <utility>

#include "hid/HidapiController.h"
#include "hid/SocketHidController.h"

namespace vestrel {

CompositeHidController::CompositeHidController(std::vector<std::unique_ptr<HidController>> parts)
    : parts_(std::move(parts)), deviceChange_(std::make_shared<std::function<void()>>()) {
  for (auto& part : parts_) {
    // A weak reference: once the composite is destroyed and the slot freed, a late event from a
    // part calls nothing.
    std::weak_ptr<std::function<void()>> handler = deviceChange_;
    part->SetDeviceChangeHandler([handler] {
      if (auto current = handler.lock()) {
        auto copy = *current;  // the handler may replace itself
        if (copy) copy();
      }
    });
  }
}

CompositeHidController::~CompositeHidController() {
  for (auto& part : parts_)
    part->SetDeviceChangeHandler({});
}

void CompositeHidController::SetDeviceChangeHandler(std::function<void()> handler) {
  *deviceChange_ = std::move(handler);
}

void CompositeHidController::Enumerate(
    const std::function<bool(HidDevice& device, int index)>& visit) {
  int offset = 0;
  for (auto& part : parts_) {
    bool stopped = false;
    int count = 0;
    part->Enumerate([&](HidDevice& device, int index) {
      // A part's count is one past the last index it visited; a part with 3 devices shifts the
      // next part's indices by 3.
      count = index + 1;
      if (!visit(device, offset + index)) {
        stopped = true;
        return false;
      }
      return true;
    });
    if (stopped) return;
    offset += count;
  }
}

std::string CompositeHidController::LibraryVersion() const {
  std::string versions;
  for (const auto& part : parts_) {
    const std::string version = part->LibraryVersion();
    // Skips empty versions and any text already present, so two parts on the same library appear
    // once.
    if (version.empty() || versions.find(version) != std::string::npos) continue;
    versions += (versions.empty() ? "" : ", ") + version;
  }
  return versions;
}

std::unique_ptr<HidDevice> CompositeHidController::CheckOut(int index) {
  if (index < 0) return nullptr;
  for (auto& part : parts_) {
    int count = 0;
    // Counted anew on each call: index 4 with parts of 3 and 2 devices becomes index 1 of the
    // second part.
    part->Enumerate([&count](HidDevice&, int i) {
      count = i + 1;
      return true;
    });
    if (index < count) return part->CheckOut(index);
    index -= count;
  }
  return nullptr;
}

std::unique_ptr<HidController> CreateSystemHidController() {
  std::vector<std::unique_ptr<HidController>> parts;
  parts.push_back(std::make_unique<HidapiController>());
  const char* emulator = std::getenv("VESTREL_EMULATOR");
  // An unset or empty variable adds no emulator part.
  if (emulator && *emulator) {
    parts.push_back(std::make_unique<SocketHidController>(QString::fromLocal8Bit(emulator)));
  }
  return std::make_unique<CompositeHidController>(std::move(parts));
}

}  // namespace vestrel
