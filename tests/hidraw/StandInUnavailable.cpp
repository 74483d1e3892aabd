// Built where libfuse3 is missing: the stand-in cannot run, and every hidraw test says so.
#include "tests/hidraw/StandInHidraw.h"

namespace vestrel::testing {
namespace {
// The one reason that PrepareNamespace, UnavailableReason and Start all give, so every test
// reports the same text.
const std::string kReason = "libfuse3 (package libfuse3-dev) was missing when this was built";
}

// The defaults of StandInDevice with an empty report list.
StandInDevice NumberedAdaptor() {
  return {};
}
StandInDevice UnnumberedAdaptor(uint16_t) {
  return {};
}
std::vector<uint8_t> ReportDescriptorOf(const StandInDevice&) {
  return {};
}
std::string HidrawStandIn::PrepareNamespace() {
  return kReason;
}
const std::string& HidrawStandIn::UnavailableReason() {
  return kReason;
}
void HidrawStandIn::CleanUp() {}
HidrawStandIn::~HidrawStandIn() = default;
// `error` must not be null; the reason is written through it.
bool HidrawStandIn::Start(std::string* error) {
  *error = kReason;
  return false;
}
// -1 is Plug's failure value.
int HidrawStandIn::Plug(std::shared_ptr<emu::Emulator>, const StandInDevice&) {
  return -1;
}
void HidrawStandIn::Unplug(int) {}
// Builds the real node path, since this needs no FUSE.
std::string HidrawStandIn::NodePath(int node) {
  return "/dev/hidraw" + std::to_string(node);
}
std::vector<std::vector<uint8_t>> HidrawStandIn::Written(int) {
  return {};
}
// Returns false at once, without waiting out `limit`.
bool HidrawStandIn::WaitUntilClosed(int, std::chrono::milliseconds) {
  return false;
}
int HidrawStandIn::OpenFiles(int) {
  return 0;
}

}  // namespace vestrel::testing
