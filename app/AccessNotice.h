// What the window says when the adaptor is there but cannot be opened: on Linux that is nearly
// always a missing udev rule, and one command (run once, as root) fixes it.
#pragma once

#include <QString>

#include "core/Texts.h"

namespace vestrel::app {

// The command that installs the adaptor's udev rule, as the user types it, for a tool whose
// executable lies in `appDir`: the installed vestrel-udev-setup (<prefix>/bin, beside
// <prefix>/lib/vestrel/), or scripts/install-udev-rule of the source tree for a build folder
// inside it. Empty when neither is there.
QString UdevSetupCommand(const QString& appDir);

// The notice itself, naming `command` (or the manual way when `command` is empty).
// In the language of `texts` (English without them).
QString PermissionNoticeText(const QString& command,
                             const vestrel::LanguageTexts& texts = vestrel::LanguageTexts());

}  // namespace vestrel::app
