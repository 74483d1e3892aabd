/*
 * Parses vestrel-cli's command line into Options and builds the help texts. kCommandHelp is the
 * one table of commands: it gives the names ParseOptions accepts, the order and wording of the
 * general help, and the usage of each command. ParseOptions first walks the words once, filling
 * switches and values and taking the first word that is not an option as the command and the rest
 * as its arguments. It then checks the combination: help redirection, that the command exists,
 * options that belong to particular commands (also as steps of each), and that --data-dir names a
 * folder. SplitSteps cuts each's arguments at lone + words.
 */
#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "core/Paths.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel::cli {

namespace {

// One day in seconds; times 1000 it still fits in the uint32_t waitMs.
constexpr uint32_t kMaxWaitSeconds = 86400;

struct CommandHelp {
  const char* name;
  const char* synopsis;
  const char* text;
};

// The commands, in the order help lists them.
const CommandHelp kCommandHelp[] = {
    {"list", "list", "the adaptors found (path, product)"},
    {"info", "info",
     "the ESC's identity (driver version, controller, family), whether the\n"
     "catalogue lists it, and an upgrade of it that did not finish"},
    {"settings", "settings",
     "the seven settings: key, position, text, whether it is the factory one"},
    {"set", "set KEY=VALUE ...",
     "change the named settings and apply them; VALUE is the position or the\n"
     "choice's text (letter case ignored, without the \"(*)\" mark). Keys: brake,\n"
     "battery, cutoff_mode, start_mode, voltage_protect, timing, governor"},
    {"save", "save FILE", "write the ESC's settings to a settings file"},
    {"load", "load FILE | load --backup N",
     "read a settings file made for this ESC and apply it; with --backup N,\n"
     "apply backup N of this ESC (see backups) and read it back"},
    {"backups", "backups",
     "the settings kept for this ESC before Defaults and upgrades, newest\n"
     "(number 1) first: time (UTC), kept before, version, the seven choices"},
    {"defaults", "defaults", "put the ESC back on its factory settings"},
    {"firmware", "firmware",
     "the catalogue's releases for this ESC, each with what the upgrade rules\n"
     "say: installed, direct, via <interim>, refused, or finishes an upgrade cut\n"
     "short; older releases and those the ESC cannot confirm are marked"},
    {"upgrade", "upgrade LABEL",
     "upgrade to the release LABEL, with the same rules and questions as the\n"
     "window; an interim version is passed on the way. An ESC that already runs\n"
     "LABEL is left alone (status 6) unless --force is given; an older release\n"
     "needs --allow-older. With --recover: finish an upgrade cut short that fits\n"
     "this ESC (see info), its recorded release programmed outside the rules,\n"
     "then the rest of its way offered; LABEL chooses among several"},
    {"each", "each COMMAND [ARGS] [+ COMMAND [ARGS]] ...",
     "for a row of ESCs: wait for an ESC, run the commands on it in order (a\n"
     "lone + separates them; the first that fails ends that ESC's turn), print\n"
     "a line for the ESC (its identity and OK, FAILED or SKIPPED), wait for it\n"
     "to go and the next to come; Ctrl-C ends between ESCs and prints the\n"
     "counts. With --record FILE, one JSON line per ESC is appended to FILE"},
    {"help", "help [COMMAND]", "this help, or the help of one command"},
};

// Lists the names for usage errors in table order, as "list, info, settings, ...".
std::string CommandNames() {
  std::string names;
  for (const CommandHelp& c : kCommandHelp)
    names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& c : kCommandHelp)
    if (name == c.name) return &c;
  return nullptr;
}

// Options that take a value; the others are switches.
bool TakesValue(const std::string& name) {
  return name == "--adaptor" || name == "--data-dir" || name == "--wait" || name == "--record";
}

}  // namespace

// Always returns at least one step, and each lone + starts a new one: "set brake=1 + save f" gives
// [set, brake=1] and [save, f], while "info + + settings" gives an empty middle step.
std::vector<std::vector<std::string>> SplitSteps(const std::vector<std::string>& args) {
  std::vector<std::vector<std::string>> steps(1);
  for (const std::string& word : args) {
    if (word == "+")
      steps.emplace_back();
    else
      steps.back().push_back(word);
  }
  return steps;
}

UsageError ParseOptions(const std::vector<std::string>& argv, Options* options) {
  bool commandSeen = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string a = argv[i];
    // --name=value as well as --name value.
    std::string inlineValue;
    bool hasInline = false;
    // Only words longer than two characters that start with --, and only before a lone --, are
    // split at the first =; a name outside TakesValue is then refused, as a known switch given a
    // value or as unknown.
    if (!optionsEnded && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (const size_t eq = a.find('='); eq != std::string::npos) {
        inlineValue = a.substr(eq + 1);
        a.erase(eq);
        hasInline = true;
        if (!TakesValue(a)) {
          const bool known = a == "--json" || a == "--yes" || a == "--recover" || a == "--help" ||
                             a == "--version" || a == "--quiet" || a == "--allow-older" ||
                             a == "--no-restore" || a == "--force";
          if (known) return {"cli_option_no_value", "%1 takes no value.", a, {}};
          return {"cli_unknown_option", "Unknown option: %1", a, {}};
        }
      }
    }
    // The value is the inline part if there was one, otherwise the next word, consumed by
    // advancing i; at the end of argv there is none. An empty inline value, as in --adaptor=, is
    // refused by the callers' empty checks.
    auto value = [&](std::string* out) {
      if (hasInline) {
        *out = inlineValue;
        return true;
      }
      if (i + 1 >= argv.size()) return false;
      *out = argv[++i];
      return true;
    };
    // After a lone --, every word is the command or an argument, even one starting with a dash.
    if (optionsEnded) {
      if (!commandSeen) {
        options->command = a;
        commandSeen = true;
      } else {
        options->args.push_back(a);
      }
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--json") {
      options->json = true;
    } else if (a == "--yes" || a == "-y") {
      options->yes = true;
    } else if (a == "--quiet" || a == "-q") {
      options->quiet = true;
    } else if (a == "--recover") {
      options->recover = true;
    } else if (a == "--allow-older") {
      options->allowOlder = true;
    } else if (a == "--no-restore") {
      options->noRestore = true;
    } else if (a == "--force") {
      options->force = true;
    } else if (a == "--help" || a == "-h") {
      options->help = true;
    } else if (a == "--version") {
      options->version = true;
    } else if (a == "--adaptor") {
      if (!value(&options->adaptor) || options->adaptor.empty())
        return {"cli_option_value", "%1 needs a value.", a, {}};
    } else if (a == "--data-dir") {
      if (!value(&options->dataDir) || options->dataDir.empty())
        return {"cli_option_value", "%1 needs a value.", a, {}};
    } else if (a == "--backup") {
      std::string text;
      uint64_t number = 0;
      // Backups are numbered from 1 up to kSettingsBackupsKept, so 0 is refused along with
      // non-digits and larger numbers.
      if (!value(&text) || !ParseWhole(text, kSettingsBackupsKept, &number) || number == 0)
        return {"cli_backup_value", "--backup needs the number of a backup (see backups).", a, {}};
      options->backup = static_cast<int>(number);
    } else if (a == "--record") {
      if (!value(&options->record) || options->record.empty())
        return {"cli_option_value", "%1 needs a value.", a, {}};
    } else if (a == "--wait") {
      std::string text;
      uint64_t seconds = 0;
      if (!value(&text) || !ParseWhole(text, kMaxWaitSeconds, &seconds))
        return {"cli_wait_value", "--wait needs a whole number of seconds from 0 to 86400.", a, {}};
      // --wait 5 gives 5000 ms; 0 is accepted, and waitGiven records that a wait was given at all.
      options->waitMs = static_cast<uint32_t>(seconds * 1000);
      options->waitGiven = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return {"cli_unknown_option", "Unknown option: %1", a, {}};
    } else if (!commandSeen) {
      options->command = a;
      commandSeen = true;
    } else {
      options->args.push_back(a);
    }
  }
  // --version, and --help without a command, end parsing successfully and ignore every other
  // check.
  if (options->version) return {};
  if (options->help && !commandSeen) return {};
  // The command goes first among the arguments, so "upgrade v2 --help" gives help with two
  // arguments and is refused below as a wrong count.
  if (options->help) {
    // `vestrel-cli upgrade --help` reads as `vestrel-cli help upgrade`.
    options->args.insert(options->args.begin(), options->command);
    options->command = "help";
    options->help = false;
  }
  if (!commandSeen) return {"cli_no_command", "No command given.", "", CommandNames()};
  if (!FindCommand(options->command))
    return {"cli_unknown_command", "Unknown command: %1", options->command, CommandNames()};
  if (options->command == "help") {
    if (options->args.size() > 1)
      return {"cli_argument_count", "%1: wrong number of arguments.", "help", {}};
    if (!options->args.empty() && !FindCommand(options->args[0]))
      return {"cli_unknown_command", "Unknown command: %1", options->args[0], CommandNames()};
    return {};
  }
  // For each, an option belongs to a command if any step starts with it: "each info + upgrade v2
  // --force" passes because one step is upgrade.
  bool upgrading = options->command == "upgrade";
  if (options->command == "each")
    for (const std::vector<std::string>& step : SplitSteps(options->args))
      upgrading = upgrading || (!step.empty() && step[0] == "upgrade");
  // The four upgrade-only switches are checked in this order, so the first one given names itself
  // in the error.
  for (const auto& [given, name] : {std::pair<bool, const char*>{options->recover, "--recover"},
                                    {options->allowOlder, "--allow-older"},
                                    {options->noRestore, "--no-restore"},
                                    {options->force, "--force"}})
    if (given && !upgrading)
      return {"cli_recover_upgrade", "%1 goes with the upgrade command only.", name, {}};
  bool loading = options->command == "load";
  if (options->command == "each")
    for (const std::vector<std::string>& step : SplitSteps(options->args))
      loading = loading || (!step.empty() && step[0] == "load");
  if (options->backup != 0 && !loading)
    return {"cli_backup_load", "%1 goes with the load command only.", "--backup", {}};
  if (!options->record.empty() && options->command != "each")
    return {"cli_record_each", "%1 goes with the each command only.", "--record", {}};
  if (!options->dataDir.empty()) {
    std::error_code error;
    // An error from the check, such as a missing path or no permission, also counts as no folder,
    // because is_directory with an error_code returns false then.
    if (!std::filesystem::is_directory(FsPath(options->dataDir), error))
      return {"cli_data_dir_missing",
              "--data-dir: there is no folder %1 (it would hold settings.db3, "
              "version_control.ini and lang.ini).",
              options->dataDir,
              {}};
  }
  return {};
}

std::string CommandHelpText(const std::string& command) {
  const CommandHelp* c = FindCommand(command);
  if (c == nullptr) return {};
  // For save the result is "Usage: vestrel-cli [OPTIONS] save FILE", a blank line, then "Write the
  // ESC's settings to a settings file." with its first letter raised and a full stop added.
  std::string text = "Usage: vestrel-cli [OPTIONS] " + std::string(c->synopsis) + "\n\n";
  std::string body = c->text;
  body[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
  text += body + ".\n\nSee 'vestrel-cli --help' for the options and exit statuses.\n";
  return text;
}

std::string HelpText() {
  std::string commands;
  for (const CommandHelp& c : kCommandHelp) {
    std::string synopsis = "  " + std::string(c.synopsis);
    // Synopses are padded to a 23-character column; "  load FILE | load --backup N" is 29
    // characters, so it gets a line of its own and its description starts on the next line at the
    // column.
    if (synopsis.size() > 22) {
      commands += synopsis + "\n";
      synopsis.clear();
    }
    synopsis.resize(23, ' ');
    std::string text = c.text;
    // Each continuation line gets the same 23-space indent; searching on from at + 1 steps past
    // the inserted spaces, which hold no newline.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, std::string(23, ' '));
    commands += synopsis + text + "\n";
  }
  return "Usage: vestrel-cli [OPTIONS] COMMAND [ARGS]\n\n"
         "Sets up and upgrades an ESC through the Vestrel adaptor, without a window.\n\n"
         "Commands:\n" +
         commands + R"HELP(
Options (a value follows its option either way: --wait 5 or --wait=5):
  --adaptor PATH       use the adaptor at PATH (see list); default: the one the window would use
  --wait SECONDS       wait this long for the adaptor and an ESC to answer (default 5; with each,
                       how long to wait for the next ESC, default without end)
  --yes, -y            answer Yes to the upgrade's questions
  --recover            with upgrade: the release of the unfinished upgrade recorded for this
                       ESC (in $XDG_STATE_HOME/vestrel, default ~/.local/state/vestrel)
  --allow-older        with upgrade: allow a release older than the installed one (refused
                       without it)
  --no-restore         with upgrade: leave settings the new firmware changed as they are
                       (without it, the settings the ESC had are written back)
  --force              with upgrade: program the release the ESC already runs again
  --record FILE        with each: append one JSON line per ESC to FILE (a production record)
  --backup N           with load: backup N of backups instead of a file
  --json               print one JSON object per result
  --quiet, -q          no progress and no status lines; results, questions and errors only
  --data-dir DIR       the folder of settings.db3, version_control.ini and lang.ini
  --help, -h           show this help (after a command: that command's help)
  --version            show the version

Exit status:
  0    done
  1    the operation failed (its result text is printed)
  2    wrong usage
  3    no adaptor, or no ESC answering within the wait
  4    refused: by the upgrade rules, a question not answered Yes, an older release without
       --allow-older, a settings file made for another ESC, an adaptor another program is
       using, or --recover without an unfinished upgrade of this ESC
  5    the catalogue does not list the ESC, none was found, or the one found cannot be used
       (the message names the file and why)
  6    nothing to do: the ESC already runs the release asked for
  7    stopped part-way: an interim version was programmed and confirmed, the chosen one not
  8    the ESC answers, but its settings reply is too short for its family to be read
  130  stopped as asked (Ctrl-C, SIGTERM or SIGHUP) before the command ended
With each: 0 when every ESC was OK or SKIPPED, else the status of the first that failed.

Questions are asked on the terminal when standard input is one; otherwise, without --yes, the
command refuses. Progress shows as a bar when standard error is a terminal, as plain lines
otherwise. During an upgrade the first Ctrl-C says what stopping means; a second one within
three seconds stops between two blocks. A closed terminal or a closed output pipe stops the run
at the next safe point (an upgrade under way is finished first). The emulator is reached as the
window reaches it (VESTREL_EMULATOR). A failed set, load, defaults or upgrade saves the
diagnostic log by itself in $XDG_STATE_HOME/vestrel/logs/ (~/.local/state/vestrel/logs/) and
names the file, with --json as "log"; that folder must be the user's own (mode 0700).
)HELP";
}

}  // namespace vestrel::cli
