/*
 * Opens a command's frame only when MayStart allows, marking the session busy and disabling the
 * window; EndExchange releases DeviceAnswering at most once, and the destructor does so if still
 * needed, then re-enables the window.
 */
#include "esc/CommandScope.h"

namespace vestrel {

CommandScope::CommandScope(SessionState& state, Screen& screen) : state_(state), screen_(screen) {
  if (!MayStart(state_)) return;
  started_ = true;
  exchanging_ = true;
  state_.DeviceAnswering = true;
  screen_.SetWindowEnabled(false);
}

CommandScope::~CommandScope() {
  if (!started_) return;
  EndExchange();
  if (ControllerLampLit(screen_)) screen_.SetButtonEnabled(Button::btnUpdateFirmware, true);
  screen_.SetWindowEnabled(true);
}

void CommandScope::EndExchange() {
  if (!exchanging_) return;
  exchanging_ = false;
  state_.DeviceAnswering = false;
}

}  // namespace vestrel
