#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <iostream>

#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"
#include "stack/LogindSleepGuard.h"

namespace vestrel::cli {

namespace {

constexpr uint32_t kMaxWaitSeconds = 86400;

const char* const kCommands[] = {"list", "info",     "settings", "set",     "save",
                                 "load", "defaults", "firmware", "upgrade", "each"};

}  // namespace

UsageError ParseOptions(const std::vector<std::string>& argv, Options* options) {
  bool commandSeen = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argv.size()) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--json") {
      options->json = true;
    } else if (a == "--yes" || a == "-y") {
      options->yes = true;
    } else if (a == "--recover") {
      options->recover = true;
    } else if (a == "--help" || a == "-h") {
      options->help = true;
    } else if (a == "--version") {
      options->version = true;
    } else if (a == "--adaptor") {
      if (!value(&options->adaptor) || options->adaptor.empty())
        return {"cli_option_value", "%1 needs a value.", a};
    } else if (a == "--data-dir") {
      if (!value(&options->dataDir) || options->dataDir.empty())
        return {"cli_option_value", "%1 needs a value.", a};
    } else if (a == "--wait") {
      std::string text;
      uint64_t seconds = 0;
      if (!value(&text) || !ParseWhole(text, kMaxWaitSeconds, &seconds))
        return {"cli_wait_value", "--wait needs a whole number of seconds from 0 to 86400.", a};
      options->waitMs = static_cast<uint32_t>(seconds * 1000);
      options->waitGiven = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return {"cli_unknown_option", "Unknown option: %1", a};
    } else if (!commandSeen) {
      options->command = a;
      commandSeen = true;
    } else {
      options->args.push_back(a);
    }
  }
  if (options->help || options->version) return {};
  if (!commandSeen) return {"cli_no_command", "No command given.", ""};
  if (std::find(std::begin(kCommands), std::end(kCommands), options->command) ==
      std::end(kCommands))
    return {"cli_unknown_command", "Unknown command: %1", options->command};
  const bool upgrading =
      options->command == "upgrade" ||
      (options->command == "each" && !options->args.empty() && options->args[0] == "upgrade");
  if (options->recover && !upgrading)
    return {"cli_recover_upgrade", "%1 goes with the upgrade command only.", "--recover"};
  return {};
}

std::string HelpText() {
  return R"HELP(Usage: vestrel-cli [OPTIONS] COMMAND [ARGS]

Sets up and upgrades an ESC through the Vestrel adaptor, without a window.

Commands:
  list                 the adaptors found (path, product)
  info                 the ESC's identity (driver version, controller, family), whether the
                       catalogue lists it, and an upgrade of it that did not finish
  settings             the seven settings: key, position, text, whether it is the factory one
  set KEY=VALUE ...    change the named settings and apply them; VALUE is the position or the
                       choice's text (letter case ignored, without the "(*)" mark). Keys: brake,
                       battery, cutoff_mode, start_mode, voltage_protect, timing, governor
  save FILE            write the ESC's settings to a settings file
  load FILE            read a settings file made for this ESC and apply it
  defaults             put the ESC back on its factory settings
  firmware             the catalogue's releases for this ESC, each with what the upgrade rules
                       say: installed, direct, via <interim>, or refused
  upgrade LABEL        upgrade to the release LABEL, with the same rules and questions as the
                       window; an interim version is passed on the way
  upgrade --recover    finish an upgrade of this ESC that did not finish (see info): program
                       the recorded release again, whatever version the ESC reports now
  each COMMAND [ARGS]  for a row of ESCs: wait for an ESC, run COMMAND, wait for it to go and the
                       next to come; Ctrl-C ends between ESCs and prints a summary

Options:
  --adaptor PATH       use the adaptor at PATH (see list); default: the one the window would use
  --wait SECONDS       wait this long for the adaptor and an ESC to answer (default 5; with each,
                       how long to wait for the next ESC, default without end)
  --yes, -y            answer Yes to the upgrade's questions
  --recover            with upgrade: the release of the unfinished upgrade recorded for this
                       ESC (in $XDG_STATE_HOME/vestrel, default ~/.local/state/vestrel)
  --json               print one JSON object per result
  --data-dir DIR       the folder of settings.db3, version_control.ini and lang.ini
  --help, -h           show this help
  --version            show the version

Exit status:
  0  done
  1  the operation failed (its result text is printed)
  2  wrong usage
  3  no adaptor, or no ESC answering within the wait
  4  refused: by the upgrade rules, a question not answered Yes, a settings file made for
     another ESC, an adaptor another program is using, or --recover without an unfinished
     upgrade of this ESC
  5  the catalogue does not list the ESC

Without --yes a question is asked on the terminal; when there is none, the command refuses.
During an upgrade the first Ctrl-C says what stopping means; a second one within three seconds
stops between two blocks. The emulator is reached as the window reaches it (VESTREL_EMULATOR).
A failed set, load, defaults or upgrade saves the diagnostic log by itself in
$XDG_STATE_HOME/vestrel/logs/ (~/.local/state/vestrel/logs/) and names the file, with --json
as "log".
)HELP";
}

}  // namespace vestrel::cli
