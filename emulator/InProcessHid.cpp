/*
 * Keeps the test devices in slots, keyed by id, inside a shared State. Device objects, emulator
 * callbacks and clock tasks reach that State only through weak pointers, so whatever outlives the
 * controller does nothing. Enumerate and CheckOut index only the plugged slots, in id order, and
 * each slot has at most one device object out at a time. Writes go to the slot's emulator, or are
 * just recorded and answered for plain devices. Input reports and device-change events are posted
 * on the clock and run later; at delivery time the slot must still be plugged and checked out.
 */
#include "emulator/InProcessHid.h"

#include <algorithm>
#include <utility>

#include "hid/ListedDevice.h"

namespace vestrel::emu {

namespace {

class InProcessDevice;

// One plugged-in device. The slot stays in the map after an unplug, so its history and counters
// can still be queried.
struct Slot {
  std::shared_ptr<Emulator> emulator;  // null for a plain device
  InProcessHid::PlainDevice plain;
  bool plugged = true;
  // Cleared by the device object's destructor. While it is set, CheckOut refuses to hand out a
  // second object for this slot.
  InProcessDevice* out = nullptr;  // the object handed out, if any
  int checkOuts = 0;
  std::vector<std::vector<uint8_t>> written;

  // An emulated adaptor takes its identity from emulator->adaptor and reports no path. A plain
  // device reports the path it was given.
  HidDeviceIdentity Identity() const {
    if (emulator) {
      return {emulator->adaptor.vendorId, emulator->adaptor.productId, emulator->adaptor.product,
              emulator->adaptor.outputReportLength};
    }
    return {plain.vendorId, plain.productId, plain.product, plain.outputReportLength, plain.path};
  }
  bool OpenReadWrite() const { return emulator ? true : plain.openReadWrite; }
};

}  // namespace

struct InProcessHid::State {
  Clock* clock = nullptr;
  std::function<void()> deviceChange;
  // Positions passed to Enumerate and CheckOut are indexes into Listed(), not ids. Unplugging a
  // device shifts the indexes of the devices after it.
  std::map<int, Slot> slots;  // by id; ids grow, so this is also plug order
  int nextId = 1;

  Slot* Find(int id) {
    auto it = slots.find(id);
    return it == slots.end() ? nullptr : &it->second;
  }
  std::vector<std::pair<int, Slot*>> Listed() {
    std::vector<std::pair<int, Slot*>> listed;
    for (auto& [id, slot] : slots) {
      if (slot.plugged) listed.emplace_back(id, &slot);
    }
    return listed;
  }

  // The event runs later on the clock. If the controller has been destroyed by then, the weak
  // pointer fails and nothing is called.
  static void PostDeviceChange(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    state->clock->Post([weak] {
      auto alive = weak.lock();
      if (!alive) return;
      auto handler = alive->deviceChange;  // the handler may replace itself
      if (handler) handler();
    });
  }

  static void Unplug(const std::shared_ptr<State>& state, int id);
  static void Inject(const std::shared_ptr<State>& state, int id, std::vector<uint8_t> report,
                     uint32_t delayMs);
};

namespace {

class InProcessDevice : public HidDevice {
 public:
  // The identity is copied at check-out, so the object keeps answering identity queries after an
  // unplug.
  InProcessDevice(std::weak_ptr<InProcessHid::State> state, int id, HidDeviceIdentity identity,
                  bool openReadWrite)
      : state_(std::move(state)),
        id_(id),
        identity_(std::move(identity)),
        openReadWrite_(openReadWrite) {}

  // The slot is released only if it still names this object, so a later check-out can hand out a
  // fresh one.
  ~InProcessDevice() override {
    if (Slot* slot = MySlot()) slot->out = nullptr;
  }

  uint16_t VendorId() const override { return identity_.vendorId; }
  uint16_t ProductId() const override { return identity_.productId; }
  std::string ProductName() const override { return identity_.product; }
  std::string Path() const override { return identity_.path; }
  bool OpenedReadWrite() const override { return openReadWrite_; }
  uint16_t OutputReportLength() const override { return identity_.outputReportLength; }

  // Each write that passes the checks is recorded in `written` before it reaches the emulator. For
  // a plain device, the write succeeds unless refuseWrites is set.
  bool WriteReport(const uint8_t* data, size_t length) override {
    Slot* slot = MySlot();
    if (!slot || !slot->plugged || !openReadWrite_ || !data || length == 0) return false;
    slot->written.emplace_back(data, data + length);
    if (slot->emulator) {
      // The emulator may pull the plug from in here; nothing of the slot is used afterwards.
      std::shared_ptr<Emulator> emulator = slot->emulator;
      return emulator->OnOutputReport(data, length);
    }
    return !slot->plain.refuseWrites;
  }

  // Values outside the allowed range are ignored, and the previous sleep time stays.
  void SetReadSleepTime(int ms) override {
    if (ms >= kMinReadSleepMs && ms <= kMaxReadSleepMs) sleepMs_ = ms;
  }

  void SetDataHandler(DataHandler handler) override {
    // A device that is not open for reading and writing starts no reader.
    handler_ = openReadWrite_ ? std::move(handler) : nullptr;
  }

  // Byte 0 of the report is passed as the report ID and the rest as the payload, capped at 65535
  // bytes. For example, a 65-byte report gives ID report[0] and 64 payload bytes.
  void Deliver(const std::vector<uint8_t>& report) {
    if (!handler_ || report.empty()) return;
    auto handler = handler_;  // the handler may clear itself or end this device
    const size_t size = std::min<size_t>(report.size() - 1, 0xFFFF);
    handler(*this, report[0], report.data() + 1, static_cast<uint16_t>(size));
  }

  bool Reading() const { return static_cast<bool>(handler_); }
  int SleepMs() const { return sleepMs_; }

 private:
  // Returns null once the controller is gone, or when the slot no longer names this object. After
  // that, writes fail and the destructor leaves the slot alone.
  Slot* MySlot() const {
    auto state = state_.lock();
    if (!state) return nullptr;
    Slot* slot = state->Find(id_);
    return slot && slot->out == this ? slot : nullptr;
  }

  std::weak_ptr<InProcessHid::State> state_;
  int id_;
  HidDeviceIdentity identity_;
  bool openReadWrite_;
  DataHandler handler_;
  int sleepMs_ = kDefaultReadSleepMs;
};

// Returned by Written for an unknown id, so the caller always gets a valid reference.
const std::vector<std::vector<uint8_t>> kNothingWritten;

}  // namespace

InProcessHid::InProcessHid(Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {
  state_->clock = &clock_;
  // The first device-change event comes once the clock handles events.
  PostDeviceChange();
}

// Plugged emulators lose their callbacks here. Any later input report or unplug they send is
// dropped instead of reaching this controller.
InProcessHid::~InProcessHid() {
  for (auto& [id, slot] : state_->slots) {
    if (slot.plugged && slot.emulator) {
      slot.emulator->sendInputReport = nullptr;
      slot.emulator->unplug = nullptr;
    }
  }
}

void InProcessHid::SetDeviceChangeHandler(std::function<void()> handler) {
  state_->deviceChange = std::move(handler);
}

void InProcessHid::PostDeviceChange() {
  State::PostDeviceChange(state_);
}

void InProcessHid::Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) {
  const auto listed = state_->Listed();
  for (size_t i = 0; i < listed.size(); ++i) {
    ListedDevice device(listed[i].second->Identity());
    if (!visit(device, static_cast<int>(i))) break;
  }
}

// Returns null for an index outside the plugged list, or when the device's object is already out.
// Each successful hand-out is counted in checkOuts.
std::unique_ptr<HidDevice> InProcessHid::CheckOut(int index) {
  const auto listed = state_->Listed();
  if (index < 0 || static_cast<size_t>(index) >= listed.size()) return nullptr;
  auto [id, slot] = listed[static_cast<size_t>(index)];
  if (slot->out) return nullptr;
  auto device =
      std::make_unique<InProcessDevice>(state_, id, slot->Identity(), slot->OpenReadWrite());
  slot->out = device.get();
  ++slot->checkOuts;
  return device;
}

// Ids start at 1 and are never reused, so 0 can mean failure in PlugEmulator. Each plug raises a
// device-change event.
int InProcessHid::Add(std::shared_ptr<Emulator> emulator, PlainDevice plain) {
  const int id = state_->nextId++;
  Slot& slot = state_->slots[id];
  slot.emulator = std::move(emulator);
  slot.plain = std::move(plain);
  if (slot.emulator) {
    // The emulator may outlive this controller: its callbacks reach the devices only while the
    // controller lives.
    std::weak_ptr<State> weak = state_;
    // The emulator's input reports go through State::Inject, so they arrive by way of the clock
    // after their delay, never straight from inside a write.
    slot.emulator->sendInputReport = [weak, id](std::vector<uint8_t> report, uint32_t delayMs) {
      if (auto state = weak.lock()) State::Inject(state, id, std::move(report), delayMs);
    };
    slot.emulator->unplug = [weak, id] {
      if (auto state = weak.lock()) State::Unplug(state, id);
    };
  }
  PostDeviceChange();
  return id;
}

int InProcessHid::PlugEmulator(std::shared_ptr<Emulator> emulator) {
  if (!emulator) return 0;
  return Add(std::move(emulator), {});
}

int InProcessHid::PlugDevice(PlainDevice device) {
  return Add(nullptr, std::move(device));
}

void InProcessHid::Unplug(int id) {
  State::Unplug(state_, id);
}

void InProcessHid::Inject(int id, std::vector<uint8_t> report, uint32_t delayMs) {
  State::Inject(state_, id, std::move(report), delayMs);
}

// Unknown or already unplugged ids are ignored, so a second unplug raises no second device-change
// event.
void InProcessHid::State::Unplug(const std::shared_ptr<State>& state, int id) {
  Slot* slot = state->Find(id);
  if (!slot || !slot->plugged) return;
  slot->plugged = false;
  PostDeviceChange(state);
}

void InProcessHid::State::Inject(const std::shared_ptr<State>& state, int id,
                                 std::vector<uint8_t> report, uint32_t delayMs) {
  std::weak_ptr<State> weak = state;
  state->clock->Post(
      [weak, id, report = std::move(report)] {
        auto alive = weak.lock();
        if (!alive) return;
        Slot* slot = alive->Find(id);
        // Reports of a device that is gone, or that nobody reads, are lost.
        if (!slot || !slot->plugged || !slot->out) return;
        slot->out->Deliver(report);
      },
      delayMs);
}

bool InProcessHid::Plugged(int id) const {
  const Slot* slot = state_->Find(id);
  return slot && slot->plugged;
}

bool InProcessHid::CheckedOut(int id) const {
  const Slot* slot = state_->Find(id);
  return slot && slot->out;
}

// Keeps counting after objects end and after an unplug, so a test can see how often the tool
// reopened the device.
int InProcessHid::CheckOutCount(int id) const {
  const Slot* slot = state_->Find(id);
  return slot ? slot->checkOuts : 0;
}

bool InProcessHid::Reading(int id) const {
  const Slot* slot = state_->Find(id);
  return slot && slot->out && slot->out->Reading();
}

int InProcessHid::ReadSleepTime(int id) const {
  const Slot* slot = state_->Find(id);
  return slot && slot->out ? slot->out->SleepMs() : 0;
}

const std::vector<std::vector<uint8_t>>& InProcessHid::Written(int id) const {
  const Slot* slot = state_->Find(id);
  return slot ? slot->written : kNothingWritten;
}

// Counts only plugged devices, matching what Enumerate lists.
int InProcessHid::DeviceCount() const {
  return static_cast<int>(state_->Listed().size());
}

}  // namespace vestrel::emu
