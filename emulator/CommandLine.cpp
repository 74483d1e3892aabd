/*
 * Turns the emulator's command line into settings and prints its help. Each option is a row of one
 * table, which ParseCommandLine searches by name and Usage lays out by group. Most rows write
 * straight into the Emulator or ProgramSettings. Family, settings reply and setting bytes are held
 * in Pending and applied only after every argument has been read, in a fixed order. LoadReplay
 * reads a saved diagnostic log under size limits and installs a replay player built from it.
 */
#include "emulator/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

#include "core/Text.h"
#include "core/platform/Files.h"
#include "emulator/Replay.h"

namespace vestrel::emu {

namespace {

constexpr size_t kIdentityTextLimit = 16;       // each identity field travels as 16 bytes
// This is 1048560 bytes, the bound for both --settings-reply and --settings-reply-length.
constexpr size_t kMaxReplyLength = 65535 * 16;  // the block index travels as 16 bits
constexpr uint64_t kMaxDelayMs = 60000;         // a minute is later than any wait of the tool
// All ordinals are capped at this value, so the casts to uint32_t in the table never truncate.
constexpr uint64_t kMaxOrdinal = std::numeric_limits<uint32_t>::max();
// The column at which Usage wraps help text.
constexpr size_t kUsageWidth = 100;

// What the options collect before they are applied: the settings are laid out for the family,
// whatever the order on the command line.
struct Pending {
  // These references point at the caller's objects, so rows that write through them take effect at
  // once, even when a later argument fails.
  Emulator& emulator;
  ProgramSettings& program;
  // These three stay empty unless their option is given; a repeated option overwrites the earlier
  // value.
  std::optional<std::string> family;
  std::optional<std::vector<uint8_t>> reply;
  std::optional<Settings> settings;
};

using Apply = std::function<bool(Pending& p, const std::string& value, std::string* error)>;

// One command-line option. `argument` names the value it takes, or is empty for a switch; `apply`
// returns false with a message for a value it does not accept. New options are new rows.
struct Option {
  std::string group;
  std::string name;
  std::string argument;
  std::string help;
  Apply apply;
};

// A switch ignores the value, which ParseCommandLine keeps empty, and never fails.
Apply Switch(std::function<void(Pending&)> set) {
  return [set = std::move(set)](Pending& p, const std::string&, std::string*) {
    set(p);
    return true;
  };
}

// A number from `min` to `max`, handed to `set`.
Apply Number(const std::string& name, uint64_t min, uint64_t max,
             std::function<void(Pending&, uint64_t)> set) {
  return [=](Pending& p, const std::string& v, std::string* error) {
    uint64_t n = 0;
    // ParseNumber enforces `max`; `min` is checked here. For example, "--drop-every 0" is refused
    // because that option's minimum is 1.
    if (!ParseNumber(v, max, &n) || n < min) {
      *error = name + " needs a whole number from " + std::to_string(min) + " to " +
               std::to_string(max) + ", not \"" + v + "\"";
      return false;
    }
    set(p, n);
    return true;
  };
}

// An identity text of at most 16 bytes.
Apply IdentityText(const std::string& name, std::function<void(Pending&, const std::string&)> set) {
  return [=](Pending& p, const std::string& v, std::string* error) {
    // The limit counts bytes, so a UTF-8 character of several bytes uses up several of the 16. An
    // empty text is accepted.
    if (v.size() > kIdentityTextLimit) {
      *error = name + " takes at most 16 bytes (the ESC sends 16), not \"" + v + "\"";
      return false;
    }
    set(p, v);
    return true;
  };
}

// Declared ahead of the table because the --other-esc row calls it and its definition comes later.
std::vector<std::string> Split(const std::string& text, char separator);

const std::vector<Option>& Options() {
  // Built once, on first use, and shared by ParseCommandLine and Usage. Usage prints a group
  // heading whenever the group changes, so rows of one group must stay next to each other.
  static const std::vector<Option> options = {
      {"Program", "--socket", "PATH", "listen at this Unix-domain socket path (required)",
       [](Pending& p, const std::string& v, std::string*) {
         p.program.socketPath = v;
         return true;
       }},
      {"Program", "--trace", "FILE",
       "write every report and connection event to FILE, one JSON object a line",
       [](Pending& p, const std::string& v, std::string*) {
         p.program.tracePath = v;
         return true;
       }},
      {"Program", "--replay", "LOG",
       "play the ESC side of LOG, a diagnostic log saved by the tool: each report the tool "
       "writes is answered with the reports that followed the same report in the log, in order "
       "(the ESC options and fault knobs other than --answer-delay then do nothing)",
       [](Pending& p, const std::string& v, std::string* error) {
         // This test catches "--replay=" and an empty next argument.
         if (v.empty()) {
           *error = "--replay needs a file";
           return false;
         }
         p.program.replayPath = v;
         return true;
       }},
      {"Program", "--help", "", "show this help and exit",
       Switch([](Pending& p) { p.program.help = true; })},

      {"Adaptor", "--product", "TEXT",
       "product string of the adaptor (empty: the adaptor reports none)",
       [](Pending& p, const std::string& v, std::string*) {
         p.emulator.adaptor.product = v;
         return true;
       }},
      {"Adaptor", "--no-esc", "", "the adaptor is there, but no ESC answers behind it",
       Switch([](Pending& p) { p.emulator.escPresent = false; })},

      {"ESC", "--family", "TEXT",
       "family title (default AIRPLANE; AIRPLANE and AIRPLANE_PID use the 16-byte settings "
       "block, any other family the 64-byte one)",
       IdentityText("--family", [](Pending& p, const std::string& v) { p.family = v; })},
      {"ESC", "--controller", "TEXT", "controller name (default EMU-40A)",
       IdentityText("--controller",
                    [](Pending& p, const std::string& v) { p.emulator.esc.controllerName = v; })},
      {"ESC", "--version", "TEXT", "driver version (default V2.10)",
       IdentityText("--version",
                    [](Pending& p, const std::string& v) { p.emulator.esc.driverVersion = v; })},
      {"ESC", "--interrupted-version", "TEXT",
       "driver version reported once image 2 of an upgrade has begun to arrive, until an upgrade "
       "completes (a half-written firmware); default: the version stays",
       IdentityText(
           "--interrupted-version",
           [](Pending& p, const std::string& v) { p.emulator.esc.interruptedVersion = v; })},
      {"ESC", "--settings", "B0,...,B6",
       "the seven setting bytes (brake, battery, cut-off mode, start mode, voltage protection, "
       "timing, governor), each 0-255; default the factory settings 0,0,0,0,2,1,0",
       [](Pending& p, const std::string& v, std::string* error) {
         Settings values{};
         if (!ParseSettingBytes(v, &values)) {
           *error = "--settings needs seven numbers from 0 to 255 separated by commas, not \"" + v +
                    "\"";
           return false;
         }
         p.settings = values;
         return true;
       }},
      {"ESC", "--settings-reply", "HEX",
       "the whole reply to the read-settings command, in hexadecimal (--settings, if given, is "
       "written into it); default a pattern laid out for the family",
       [](Pending& p, const std::string& v, std::string* error) {
         std::vector<uint8_t> bytes;
         if (!ParseHexBytes(v, &bytes) || bytes.size() > kMaxReplyLength) {
           *error = "--settings-reply needs 1 to " + std::to_string(kMaxReplyLength) +
                    " bytes as pairs of hexadecimal digits";
           return false;
         }
         p.reply = std::move(bytes);
         return true;
       }},
      {"ESC", "--catalogue", "FILE",
       "after a complete upgrade, report as driver version the label of the release of FILE "
       "(a settings.db3) whose images equal the images received; without it the version stays",
       [](Pending& p, const std::string& v, std::string* error) {
         if (v.empty()) {
           *error = "--catalogue needs a file";
           return false;
         }
         p.program.cataloguePath = v;
         return true;
       }},

      {"Faults", "--no-answer", "", "the ESC acts on every report but its answers never arrive",
       Switch([](Pending& p) { p.emulator.faults.noAnswer = true; })},
      {"Faults", "--answer-delay", "MS", "every answer arrives MS milliseconds late",
       Number("--answer-delay", 0, kMaxDelayMs,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.answerDelayMs = static_cast<uint32_t>(n);
              })},
      {"Faults", "--drop-every", "N", "every Nth report of the tool is lost before the ESC",
       Number("--drop-every", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.dropEveryNth = static_cast<uint32_t>(n);
              })},
      {"Faults", "--drop-report", "N", "the Nth report of the tool is lost (repeatable)",
       Number("--drop-report", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.dropReports.insert(static_cast<uint32_t>(n));
              })},
      {"Faults", "--lose-answer", "N",
       "the answer to the Nth report of the tool is lost (repeatable)",
       Number("--lose-answer", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.loseAnswers.insert(static_cast<uint32_t>(n));
              })},
      {"Faults", "--corrupt-block", "N",
       "the Nth data block the ESC sends carries a spoilt CRC (repeatable)",
       Number("--corrupt-block", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.corruptBlocks.insert(static_cast<uint32_t>(n));
              })},
      {"Faults", "--corrupt-every", "N", "every Nth data block the ESC sends carries a spoilt CRC",
       Number("--corrupt-every", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.corruptEveryNth = static_cast<uint32_t>(n);
              })},
      {"Faults", "--nak-block", "N",
       "the Nth data block the ESC receives is refused with code 3 (repeatable)",
       Number("--nak-block", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.nakBlocks.insert(static_cast<uint32_t>(n));
              })},
      {"Faults", "--nak-every", "N", "every Nth data block the ESC receives is refused",
       Number("--nak-every", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.nakEveryNth = static_cast<uint32_t>(n);
              })},
      {"Faults", "--nak-requests", "N",
       "the first N requests (identification, settings, factory reset) are refused",
       Number("--nak-requests", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.nakRequests = static_cast<uint32_t>(n);
              })},
      {"Faults", "--refuse-writes", "",
       "the adaptor takes no report (over the socket: none is ever answered)",
       Switch([](Pending& p) { p.emulator.faults.refuseWrites = true; })},
      {"Faults", "--unplug-after-block", "N",
       "the adaptor is pulled out right after the ESC received its Nth data block (an upgrade "
       "cut short at a chosen block)",
       Number("--unplug-after-block", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.unplugAfterBlock = static_cast<uint32_t>(n);
              })},
      {"Faults", "--unplug-after", "N",
       "the adaptor is pulled out after the Nth report of the tool",
       Number("--unplug-after", 1, kMaxOrdinal,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.unplugAfter = static_cast<uint32_t>(n);
              })},
      // ---- An ESC that misleads the tool ----
      {"Faults", "--repeat-answers", "MS",
       "every answer arrives a second time MS milliseconds later",
       Number("--repeat-answers", 1, kMaxDelayMs,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.repeatAnswerAfterMs = static_cast<uint32_t>(n);
              })},
      {"Faults", "--settings-not-stored", "",
       "settings writes are acknowledged block by block but never stored",
       Switch([](Pending& p) { p.emulator.faults.settingsNotStored = true; })},
      {"Faults", "--settings-reply-length", "N",
       "the settings reply is cut (or padded with zeros) to N bytes",
       Number("--settings-reply-length", 0, kMaxReplyLength,
              [](Pending& p, uint64_t n) {
                p.emulator.faults.settingsReplyLength = static_cast<size_t>(n);
              })},
      {"Faults", "--other-esc", "N[:CONTROLLER[:FAMILY[:VERSION]]]",
       "from the Nth report of the tool on another ESC answers (default EMU-OTHER, AIRPLANE, "
       "V9.99), with its family's factory settings",
       [](Pending& p, const std::string& v, std::string* error) {
         const std::vector<std::string> parts = Split(v, ':');
         OtherEsc other;
         uint64_t n = 0;
         // Split always returns at least one part, so parts[0] exists even for an empty value,
         // which ParseNumber then refuses.
         if (parts.size() > 4 || !ParseNumber(parts[0], kMaxOrdinal, &n) || n < 1) {
           *error = "--other-esc needs N[:CONTROLLER[:FAMILY[:VERSION]]] with N from 1, not \"" +
                    v + "\"";
           return false;
         }
         // Part i fills field i-1. For example, "5:ESC-X" sets the controller to ESC-X and leaves
         // the family and version at their defaults. An empty part, as in "5::AIR", is refused.
         std::string* fields[] = {&other.controllerName, &other.familyTitle, &other.driverVersion};
         for (size_t i = 1; i < parts.size(); ++i) {
           if (parts[i].empty() || parts[i].size() > kIdentityTextLimit) {
             *error = "--other-esc: each text takes 1 to 16 bytes, not \"" + parts[i] + "\"";
             return false;
           }
           *fields[i - 1] = parts[i];
         }
         other.fromReport = static_cast<uint32_t>(n);
         p.emulator.faults.otherEsc = other;
         return true;
       }},
      {"Faults", "--defaults-without-reset", "",
       "the factory-reset request is acknowledged, but the settings stay as they are",
       Switch([](Pending& p) { p.emulator.faults.defaultsWithoutReset = true; })},
      // ---- end of the misleading ESC's knobs ----
      {"Faults", "--random-faults", "SEED[:RATES]",
       "seeded random faults; RATES is name=rate,... with refuse-write, drop, lose, late, nak, "
       "corrupt, repeat (0 to 1) and max-delay (ms); default drop=0.02,lose=0.02,late=0.05,"
       "max-delay=100,nak=0.02,corrupt=0.02",
       [](Pending& p, const std::string& v, std::string* error) {
         RandomFaults random;
         if (!ParseRandomFaults(v, &random, error)) {
           *error = "--random-faults: " + *error;
           return false;
         }
         p.emulator.faults.random = random;
         return true;
       }},
  };
  return options;
}

// Empty text gives one empty part, and a trailing separator gives a trailing empty part. For
// example, "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Fixed notation only, so "1e-2" stops at the "e" and fails the end check. The negated range test
// also refuses NaN.
bool ParseRate(const std::string& text, double* rate) {
  const char* end = text.data() + text.size();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= 0 && value <= 1)) return false;
  *rate = value;
  return true;
}

}  // namespace

// The digit check refuses signs, spaces and an empty text before from_chars runs. Leading zeros
// are allowed ("007" is 7), and overflow of 64 bits fails through `ec`.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size() || n > max) return false;
  *value = n;
  return true;
}

bool ParseSettingBytes(const std::string& text, Settings* values) {
  const std::vector<std::string> parts = Split(text, ',');
  // Exactly kSettingCount parts are required. Earlier entries may already be written when a later
  // part fails.
  if (parts.size() != kSettingCount) return false;
  for (size_t i = 0; i < kSettingCount; ++i) {
    uint64_t n = 0;
    if (!ParseNumber(parts[i], 255, &n)) return false;
    (*values)[i] = static_cast<uint8_t>(n);
  }
  return true;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> out;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ':') {
      // A space, tab or colon after a lone digit is refused, so "0 a" fails while "0a 1B" and
      // "0a:1b" give two bytes.
      if (high >= 0) return false;  // separators only between whole bytes
      continue;
    }
    const int d = HexNibble(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // An odd number of digits or no bytes at all is refused, and `bytes` is only assigned on
  // success.
  if (high >= 0 || out.empty()) return false;
  *bytes = std::move(out);
  return true;
}

bool ParseRandomFaults(const std::string& text, RandomFaults* faults, std::string* error) {
  const size_t colon = text.find(':');
  const std::string seedText = text.substr(0, colon);
  RandomFaults r;
  if (!ParseNumber(seedText, std::numeric_limits<uint64_t>::max(), &r.seed)) {
    *error = "the seed must be a whole number, not \"" + seedText + "\"";
    return false;
  }
  // A bare seed gets the default rates. With a list, only the rates named in it are set on top of
  // RandomFaults' own initial values.
  if (colon == std::string::npos) {
    r.dropReport = 0.02;
    r.loseAnswer = 0.02;
    r.lateAnswer = 0.05;
    r.maxDelayMs = 100;
    r.refuseBlock = 0.02;
    r.corruptBlock = 0.02;
    *faults = r;
    return true;
  }
  // Each name maps to the member it sets, so the loop needs no branch per rate. A name given twice
  // keeps its last value.
  const std::vector<std::pair<const char*, double RandomFaults::*>> rates = {
      {"refuse-write", &RandomFaults::refuseWrite}, {"drop", &RandomFaults::dropReport},
      {"lose", &RandomFaults::loseAnswer},          {"late", &RandomFaults::lateAnswer},
      {"nak", &RandomFaults::refuseBlock},          {"corrupt", &RandomFaults::corruptBlock},
      {"repeat", &RandomFaults::repeatAnswer}};
  for (const std::string& item : Split(text.substr(colon + 1), ',')) {
    const size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    // An item without "=" gets an empty value, which both parsers refuse. "7:" splits into one
    // empty item and fails as an unknown rate "".
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (name == "max-delay") {
      uint64_t ms = 0;
      if (!ParseNumber(value, kMaxDelayMs, &ms)) {
        *error = "max-delay needs milliseconds from 0 to " + std::to_string(kMaxDelayMs);
        return false;
      }
      r.maxDelayMs = static_cast<uint32_t>(ms);
      continue;
    }
    auto rate = std::find_if(rates.begin(), rates.end(),
                             [&](const auto& entry) { return name == entry.first; });
    if (rate == rates.end()) {
      *error = "unknown rate \"" + name +
               "\" (known: refuse-write, drop, lose, late, max-delay, nak, corrupt, repeat)";
      return false;
    }
    if (!ParseRate(value, &(r.*(rate->second)))) {
      *error = name + " needs a rate from 0 to 1, not \"" + value + "\"";
      return false;
    }
  }
  *faults = r;
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, Emulator& emulator,
                      ProgramSettings& program, std::string* error) {
  const std::vector<Option>& options = Options();
  Pending pending{emulator, program, {}, {}, {}};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Only an argument that starts with "--" is split at its first "=". For example,
    // "--product=a=b" gives the name "--product" and the value "a=b".
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const Option& o) { return o.name == name; });
    if (option == options.end()) {
      *error = "unknown option " + args[i];
      return false;
    }
    if (option->argument.empty()) {
      if (inlineValue) {
        *error = option->name + " takes no value";
        return false;
      }
    } else if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = option->name + " needs " + option->argument;
        return false;
      }
      // The next argument is taken as the value whatever it looks like, so "--product --no-esc"
      // sets the product to "--no-esc".
      value = args[++i];
    }
    // Options are applied in command-line order. Set-valued faults accumulate across repeats;
    // other fields keep the last value.
    if (!option->apply(pending, value, error)) return false;
  }

  // The family decides the layout of the default reply; a given reply replaces it, and the seven
  // settings go into whichever reply there is.
  if (pending.family) emulator.esc.SetFamily(*pending.family);
  // A given reply replaces the family's default layout wholesale, whatever order the two options
  // came in.
  if (pending.reply) emulator.esc.settingsReply = *pending.reply;
  // The setting bytes go in last, so they land in whichever reply is in place.
  if (pending.settings) emulator.esc.SetSettings(*pending.settings);
  return true;
}

std::string Usage() {
  const std::vector<Option>& options = Options();
  size_t width = 0;
  // `width` is the longest "name ARGUMENT" among the rows, so every help column starts at the same
  // place.
  for (const Option& o : options)
    width = std::max(width, o.name.size() + (o.argument.empty() ? 0 : 1 + o.argument.size()));
  std::string text =
      "Usage: vestrel-emulator --socket PATH [options]\n"
      "Plays the Vestrel adaptor and the ESC behind it on a local socket.\n"
      "Run the tool with VESTREL_EMULATOR=PATH to use it.\n";
  std::string group;
  for (const Option& o : options) {
    if (o.group != group) {
      group = o.group;
      text += "\n" + group + ":\n";
    }
    std::string left = o.argument.empty() ? o.name : o.name + " " + o.argument;
    left.resize(width, ' ');
    text += "  " + left;
    // The help wrapped at word boundaries, continued under itself.
    const size_t indent = 2 + width + 2;
    size_t column = indent;
    bool first = true;
    for (const std::string& word : Split(o.help, ' ')) {
      // The first word is never moved, and a word longer than the remaining space starts a new
      // line, which it may still overrun.
      if (!first && column + 1 + word.size() > kUsageWidth) {
        text += '\n';
        text.append(indent, ' ');
        column = indent;
      } else {
        text += first ? "  " : " ";
        column += first ? 0 : 1;
      }
      text += word;
      column += word.size();
      first = false;
    }
    text += "\n";
  }
  text +=
      "\nOrdinals (N) count from 1 since the emulator started: reports of the tool, data blocks "
      "the\nESC receives (firmware and settings writes) and data blocks it sends (resends "
      "included).\n";
  return text;
}

bool LoadReplay(const std::string& path, Emulator& emulator, std::string* error) {
  // Opened without waiting (a pipe without a writer would block), then only a regular file of a
  // size the tool saves is read.
  const int fd = platform::OpenForReading(path);
  if (fd < 0) {
    *error = "cannot read the log " + path;
    return false;
  }
  struct stat st {};
  std::string text;
  // The checks run on the open descriptor, so the type and size seen are those of the file
  // actually read.
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    *error = "the log " + path + " is not a regular file";
    ok = false;
  } else if (ok && static_cast<uint64_t>(st.st_size) > kMaxReplayLogBytes) {
    *error = "the log " + path + " is larger than any the tool saves";
    ok = false;
  }
  // Reading goes on to end of file, and any growth past the limit is caught while reading.
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the log " + path;
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(n) > kMaxReplayLogBytes) {
      // It grew while being read.
      *error = "the log " + path + " is larger than any the tool saves";
      ok = false;
    } else {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The descriptor is closed before either outcome is returned.
  if (!ok) return false;
  std::vector<ReplayExchange> exchanges;
  std::string why;
  if (!ParseReplayLog(text, &exchanges, &why)) {
    *error = path + ": " + why;
    return false;
  }
  if (exchanges.size() > kMaxReplayExchanges) {
    *error = "the log " + path + " holds more exchanges than any the tool saves";
    return false;
  }
  // emulator.replay is replaced only once the log has been read, parsed and found within both
  // limits.
  emulator.replay = std::make_shared<ReplayPlayer>(std::move(exchanges));
  return true;
}

}  // namespace vestrel::emu
