// vestrel-soak: the Upgrade, Apply and Defaults commands against the emulated ESC under random
// fault schedules, on virtual time. Each run builds the whole stack below the window afresh
// (emulated adaptor, report mailbox, link, ESC operations, firmware upgrade, a catalogue of its
// own), draws its faults from its seed, and then checks what the ESC really holds against what the
// tool said:
//
// - Upgrade: after "upgrade_succ" the ESC must hold both images of the chosen release exactly.
//   Some runs go through a hidden interim release under upgrade rules, some finish a recorded
//   upgrade cut short (the recovery), and in some the new firmware resets the settings, which the
//   upgrade writes back.
// - Apply (btnUpdateClick): after "setting_succ" the ESC's settings reply must be the one it had
//   with the seven settings replaced by the lists' choices, every other byte as it was.
// - Defaults (btnDefaultClick): after "default_succ" the ESC must hold its factory settings.
//
// Besides the faults of the link, a run may meet an ESC that misleads the tool: answers repeated
// later, settings writes acknowledged but not stored, a settings reply cut short, another ESC put
// on the adaptor during the command, Defaults acknowledged without a reset. A success on another
// ESC than the one identified is a false success too.
//
// A success that the ESC does not bear out is a false success. A run whose virtual time or number
// of clock calls passes a generous bound is a hang: it is stopped, counted and reported with its
// seed. A run that takes too long in real time (a loop that never touches the clock) stops the
// soak with a message. The exit status is 1 when there was any false success or hang.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/State.h"
#include "core/Texts.h"
#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "esc/SettingsModel.h"
#include "stack/Stack.h"
#include "tests/support/EscRig.h"
#include "upgrade/Programmer.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel::soak {
namespace {

// Thrown out of a run that passed its bounds. Not a std::exception, so that no handler of the
// code under test (which catches those) can swallow it.
struct RunAborted {
  std::string why;
};

// The rig's clock: virtual time, with every call counted and checked against the run's bounds
// while a command runs.
class WatchedClock : public Clock {
 public:
  explicit WatchedClock(VirtualClock& inner) : inner_(inner) {}

  void Arm(uint64_t stepLimit, uint32_t timeLimitMs) {
    armed_ = true;
    steps_ = 0;
    stepLimit_ = stepLimit;
    timeLimitMs_ = timeLimitMs;
    start_ = inner_.TickMs();
  }
  void Disarm() { armed_ = false; }
  uint64_t Steps() const { return steps_; }

  uint32_t TickMs() override {
    Step();
    return inner_.TickMs();
  }
  uint64_t TickUs() override {
    Step();
    return inner_.TickUs();
  }
  void PumpOnce() override {
    Step();
    inner_.PumpOnce();
  }
  bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) override {
    Step();
    return inner_.WaitUntil(
        [&] {
          Step();
          return done();
        },
        timeoutMs);
  }
  void Post(std::function<void()> fn, uint32_t delayMs) override {
    Step();
    inner_.Post(std::move(fn), delayMs);
  }

 private:
  void Step() {
    if (!armed_) return;
    ++steps_;
    if (steps_ > stepLimit_) {
      armed_ = false;
      throw RunAborted{"more than " + std::to_string(stepLimit_) + " clock calls"};
    }
    if (inner_.TickMs() - start_ > timeLimitMs_) {
      armed_ = false;
      throw RunAborted{"more than " + std::to_string(timeLimitMs_ / 1000) + " s of virtual time"};
    }
  }

  VirtualClock& inner_;
  bool armed_ = false;
  uint64_t steps_ = 0;
  uint64_t stepLimit_ = 0;
  uint32_t timeLimitMs_ = 0;
  uint32_t start_ = 0;
};

// The soak's clocks, made before the rig that runs on them.
struct SoakClocks {
  VirtualClock virtualClock{1000};
  WatchedClock watched{virtualClock};
};

// The whole stack below the window, as the window wires it, with the adaptor list and the stack on
// the watched clock. Upgrades the soak cuts short are recorded in the rig's scratch folder, never
// the user's.
struct Rig : SoakClocks, testing::EscRig {
  Rig(const std::string& family, const std::string& controller, const std::string& version)
      : testing::EscRig(virtualClock, watched, family, controller, version) {}
};

using testing::Release;

std::vector<uint8_t> RandomBytes(emu::FaultRandom& g, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes)
    b = static_cast<uint8_t>(g.Next());
  return bytes;
}

// Image lengths from 1 byte on, a quarter of them whole blocks (the transfer then ends with an
// empty block).
size_t ImageLength(emu::FaultRandom& g, uint32_t most) {
  size_t n = 1 + g.Below(most);
  if (g.Chance(0.25)) n = (n / 16 + 1) * 16;
  return n;
}

std::string MakeCatalogue(Rig& rig, const std::vector<Release>& releases) {
  return testing::MakeCatalogue(rig.folder.Folder(), rig.emulator->esc.familyTitle,
                                rig.emulator->esc.controllerName, releases, "soak");
}

struct Options {
  uint64_t runs = 200;
  uint64_t firstSeed = 1;
  uint32_t maxLateMs = 1400;
  // Bounds far beyond any run that ends by itself: a command gives up within minutes of virtual
  // time even when every block needs its ten attempts.
  uint64_t stepLimit = 20'000'000;
  uint32_t timeLimitMs = 3 * 3600 * 1000;
  bool verbose = false;
};

// How late an answer may come while a command runs. Acknowledgements carry no block index: an
// answer that arrives after the tool stopped waiting for it (WaitAck listens ten times for 150 ms,
// about 1.5 s in all) is taken for the answer to whatever the tool sent next, and can then confirm
// a block the ESC never got. That is a limit of the protocol, not a fault to find here, so the
// schedule keeps late answers inside the window (docs/robustness.md). While the poll identifies
// the ESC they stay below 150 ms, the single listen of the poll's hello check.
constexpr uint32_t kLateDuringConnectMs = 140;

// Draws one run's fault schedule: each rate from 0 to its ceiling, so that some runs are nearly
// clean and others are harsh.
emu::RandomFaults DrawFaults(emu::FaultRandom& g, uint64_t seed, uint32_t maxLateMs) {
  const auto rate = [&](double ceiling) {
    return ceiling * static_cast<double>(g.Below(1001)) / 1000;
  };
  emu::RandomFaults f;
  f.seed = seed;
  f.refuseWrite = rate(0.05);   // the adaptor refuses the write
  f.dropReport = rate(0.08);    // the report never reaches the ESC
  f.loseAnswer = rate(0.08);    // the ESC acts but its answer is lost
  f.lateAnswer = rate(0.30);    // the answer comes late ...
  f.maxDelayMs = maxLateMs;     // ... by up to this much
  f.refuseBlock = rate(0.08);   // the ESC answers a data block with code 3 (as for a spoilt one)
  f.corruptBlock = rate(0.08);  // a block the ESC sends (identification, settings) is spoilt
  f.repeatAnswer = rate(0.10);  // the answer comes once more, up to maxDelayMs later
  return f;
}

// The ESC that misleads the tool, armed once the ESC is identified: each knob in about one run in
// eight.
void DrawMisleadingEsc(Rig& rig, emu::FaultRandom& g) {
  static const char* kFamilies[] = {"AIRPLANE", "AIRPLANE_PID", "AIRPLANE_ESC_HV"};
  emu::Faults& f = rig.emulator->faults;
  f.settingsNotStored = g.Chance(0.125);
  f.defaultsWithoutReset = g.Chance(0.125);
  const bool shortReply = g.Chance(0.125);
  const uint32_t length = g.Below(240);
  if (shortReply) f.settingsReplyLength = length;
  // Put on between the poll and the command, as a user might swap ESCs; a swap in the middle of
  // a command is an unplugging, which MaybeUnplug covers.
  const bool other = g.Chance(0.125);
  const char* family = kFamilies[g.Below(3)];
  if (other)
    f.otherEsc = emu::OtherEsc{rig.emulator->hostReports() + 1, "V1.00", "EMU-OTHER", family};
}

// True when the ESC behind the adaptor is still the one the run identified.
bool SameEsc(const Rig& rig, const std::string& family) {
  return rig.emulator->esc.controllerName == "EMU-60A" && rig.emulator->esc.familyTitle == family;
}

// Answers spoilt on the way to the tool: one bit of the frame flipped.
void SpoilAnswers(Rig& rig, emu::FaultRandom& g, double rate) {
  auto deliver = rig.emulator->sendInputReport;
  auto random = std::make_shared<emu::FaultRandom>(g.Next());
  rig.emulator->sendInputReport = [deliver, random, rate](std::vector<uint8_t> report,
                                                          uint32_t delayMs) {
    const bool spoil = random->Chance(rate);
    const uint32_t bit = random->Below(4 * 8);  // within the first four frame bytes
    if (spoil && report.size() > 4) report[1 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    if (deliver) deliver(std::move(report), delayMs);
  };
}

enum class Outcome { Success, Failure, FalseSuccess, Hang, NotIdentified };

// The one message the command showed, without the line of advice an upgrade failure adds.
std::string ShownMessage(const Rig& rig) {
  if (rig.screen.infoWindows.size() != 1)
    return std::to_string(rig.screen.infoWindows.size()) + " messages";
  const std::string& shown = rig.screen.infoWindows[0];
  return shown.substr(0, shown.find('\n'));
}

struct RunResult {
  Outcome outcome = Outcome::Failure;
  std::string text;  // the message the tool showed, or what went wrong
  bool escHoldsTarget = false;
};

struct Tally {
  uint64_t runs = 0;
  uint64_t successes = 0;
  uint64_t falseSuccesses = 0;
  uint64_t hangs = 0;
  uint64_t notIdentified = 0;
  uint64_t failuresWithTarget = 0;  // failure reported, yet the ESC holds what was sent
  std::map<std::string, uint64_t> failures;
  std::vector<std::string> notes;  // seeds of false successes and hangs
};

// Identifies the ESC as the poll does at start-up, with answers only a little late.
bool Connect(Rig& rig, const emu::RandomFaults& faults, emu::FaultRandom& g) {
  emu::RandomFaults connecting = faults;
  connecting.maxDelayMs = std::min(faults.maxDelayMs, kLateDuringConnectMs);
  rig.emulator->faults.random = connecting;
  rig.stack.CheckDatabase();
  rig.hid.PlugEmulator(rig.emulator);
  SpoilAnswers(rig, g, faults.corruptBlock);  // plugging in wired the delivery
  rig.virtualClock.Advance(1);
  for (int poll = 0; poll < 60; ++poll) {
    if (rig.state.Connected && ControllerLampLit(rig.screen)) break;
    rig.stack.Esc().PollConnection();
    rig.virtualClock.Advance(100);
  }
  // Stragglers of the poll arrive before the command starts.
  rig.virtualClock.Advance(2000);
  rig.emulator->faults.random = faults;
  return rig.state.Connected && ControllerLampLit(rig.screen);
}

template <typename Command>
bool RunBounded(Rig& rig, const Options& options, RunResult& result, Command command) {
  rig.watched.Arm(options.stepLimit, options.timeLimitMs);
  try {
    command();
  } catch (const RunAborted& aborted) {
    rig.watched.Disarm();
    result.outcome = Outcome::Hang;
    result.text = aborted.why;
    return false;
  }
  rig.watched.Disarm();
  return true;
}

void MaybeUnplug(Rig& rig, emu::FaultRandom& g, uint32_t reportsExpected) {
  if (g.Chance(0.2))
    rig.emulator->faults.unplugAfter =
        rig.emulator->hostReports() + 1 + g.Below(reportsExpected + 1);
}

RunResult UpgradeRun(uint64_t seed, const Options& options) {
  emu::FaultRandom g(seed * 0x9E3779B97F4A7C15ull + 1);
  static const char* kFamilies[] = {"AIRPLANE", "AIRPLANE_PID", "AIRPLANE_ESC_HV"};
  const std::string family = kFamilies[g.Below(3)];
  Rig rig(family, "EMU-60A", "V1.00");
  const Release old{"V1.00", "1.00", RandomBytes(g, 64), RandomBytes(g, 16)};
  const Release target{"V2.00", "2.00", RandomBytes(g, ImageLength(g, 2048)),
                       RandomBytes(g, ImageLength(g, 512))};
  // A path through a hidden interim release; an upgrade of this ESC cut short and recorded, which
  // the run finishes as the recovery does; firmware that resets the settings, which the upgrade
  // then writes back.
  const Release interim{"V1.50@", "1.50", RandomBytes(g, 64), RandomBytes(g, 16)};
  const bool viaInterim = g.Chance(0.3);
  const bool recover = !viaInterim && g.Chance(0.2);
  const bool resets = g.Chance(0.3);
  RunResult result;
  if (const std::string error = MakeCatalogue(rig, {old, interim, target}); !error.empty()) {
    result.text = "catalogue: " + error;
    return result;
  }
  if (viaInterim)
    rig.WriteRules("[" + family + " EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\n" +
                   "up1=V1.50@\nversionnum2=2\nversion2_1=V1.50@\nversion2_2=V2.00\n");
  if (recover) {
    const UpgradeRecordStore store(rig.StateFolder());
    const UpgradeRecord record{"EMU-60A", family, "V1.00", "V2.00", "V2.00", UpgradePhase::Image2,
                               1797342012};
    store.Write(store.NewName(record), record);
  }
  // The ESC restarts into the firmware it received and reports its label: the upgrade's result
  // is decided on that.
  rig.emulator->esc.onUpgrade = [target, interim, resets](emu::EscModel& esc) {
    for (const Release* r : {&target, &interim})
      if (esc.image1 == r->image1 && esc.image2 == r->image2) esc.driverVersion = r->label;
    if (resets) esc.SetSettings(esc.factorySettings);
  };
  const emu::RandomFaults faults = DrawFaults(g, seed, options.maxLateMs);
  if (!Connect(rig, faults, g)) {
    result.outcome = Outcome::NotIdentified;
    result.text = "ESC not identified";
    return result;
  }
  if (!rig.upgrade.Choices().Find(target.label)) {
    result.text = "release not listed";
    return result;
  }
  // The blocks, the hellos and the identity read again before the first block (twice on a path
  // through the interim release).
  const uint32_t reports =
      static_cast<uint32_t>(target.image1.size() / 16 + target.image2.size() / 16 + 9) +
      (viaInterim ? 16u : 0u);
  DrawMisleadingEsc(rig, g);
  MaybeUnplug(rig, g, reports);
  rig.screen.infoWindows.clear();
  // Yes to every question: the plan, going on after the interim step, restoring the settings.
  rig.screen.answers = {true, true, true, true};

  UpgradeOutcome outcome;
  if (!RunBounded(rig, options, result, [&] {
        UpgradeRequest request;
        request.label = target.label;
        request.recover = recover;
        outcome = rig.stack.Upgrade().Upgrade(request);
      }))
    return result;

  result.escHoldsTarget =
      !rig.emulator->faults.otherEsc.has_value() && rig.emulator->esc.image1 == target.image1 &&
      rig.emulator->esc.image2 == target.image2 && rig.emulator->esc.upgrades > 0;
  // The closing message comes first; a restore of the settings may add its own after it.
  result.text = rig.screen.infoWindows.empty()
                    ? std::string("no message")
                    : rig.screen.infoWindows[0].substr(0, rig.screen.infoWindows[0].find('\n'));
  if (result.text == "upgrade_succ" || outcome.kind == UpgradeOutcome::Kind::Programmed)
    result.outcome = result.escHoldsTarget && outcome.kind == UpgradeOutcome::Kind::Programmed &&
                             result.text == "upgrade_succ"
                         ? Outcome::Success
                         : Outcome::FalseSuccess;
  return result;
}

// Apply and Defaults, run and judged the same way; they differ in where the ESC starts, what the
// user chose and what the ESC must hold after a success.
enum class SettingsCommand { Apply, Defaults };

RunResult SettingsRun(SettingsCommand command, uint64_t seed, const Options& options) {
  const bool apply = command == SettingsCommand::Apply;
  emu::FaultRandom g(apply ? seed * 0xD1B54A32D192ED03ull + 7 : seed * 0xA24BAED4963EE407ull + 3);
  static const char* kFamilies[] = {"AIRPLANE", "AIRPLANE_PID", "AIRPLANE_ESC_HV"};
  const std::string family = kFamilies[g.Below(3)];
  Rig rig(family, "EMU-60A", "V1.00");
  RunResult result;
  if (const std::string error =
          MakeCatalogue(rig, {{"V1.00", "1.00", RandomBytes(g, 64), RandomBytes(g, 16)}});
      !error.empty()) {
    result.text = "catalogue: " + error;
    return result;
  }
  // The ESC starts from settings of its own, and bytes around them the tool must leave alone.
  emu::Settings start{};
  for (size_t i = 0; i < start.size(); ++i)
    start[i] = static_cast<uint8_t>(g.Below(static_cast<uint32_t>(kSettings[i].optionCount)));
  // Defaults: away from the factory settings, so that a reset that did not happen shows.
  if (!apply) start[0] = 1;  // brake: the factory choice is 0
  rig.emulator->esc.SetSettings(start);
  const emu::RandomFaults faults = DrawFaults(g, seed, options.maxLateMs);
  if (!Connect(rig, faults, g)) {
    result.outcome = Outcome::NotIdentified;
    result.text = "ESC not identified";
    return result;
  }

  const std::vector<uint8_t> before = rig.emulator->esc.settingsReply;
  if (apply) {
    for (const SettingSpec& s : kSettings) {
      const int count = rig.screen.ListCount(s.list);
      if (count > 0)
        rig.screen.SetListIndex(s.list, static_cast<int>(g.Below(static_cast<uint32_t>(count))));
    }
  }
  DrawMisleadingEsc(rig, g);
  MaybeUnplug(rig, g, 24);
  rig.screen.infoWindows.clear();

  if (!RunBounded(rig, options, result, [&] {
        if (apply)
          rig.stack.Esc().btnUpdateClick();
        else
          rig.stack.Esc().btnDefaultClick();
      }))
    return result;

  if (apply) {
    // The settings reply as it was, with the seven settings replaced by the lists' choices.
    std::vector<uint8_t> expected = before;
    const SettingsLayout& layout = LayoutForFamily(family);
    for (size_t i = 0; i < kSettings.size(); ++i)
      expected[layout.settingsOffset + i] =
          static_cast<uint8_t>(rig.screen.ListIndex(kSettings[i].list));
    result.escHoldsTarget = SameEsc(rig, family) && rig.emulator->esc.settingsReply == expected &&
                            !rig.emulator->esc.settingsWrites.empty();
  } else {
    result.escHoldsTarget = SameEsc(rig, family) && rig.emulator->esc.factoryResets > 0 &&
                            rig.emulator->esc.CurrentSettings() == emu::kFactorySettings;
  }
  result.text = ShownMessage(rig);
  if (result.text == (apply ? "setting_succ" : "default_succ"))
    result.outcome = result.escHoldsTarget ? Outcome::Success : Outcome::FalseSuccess;
  return result;
}

void Count(Tally& tally, const char* name, uint64_t seed, const RunResult& r, bool verbose) {
  ++tally.runs;
  switch (r.outcome) {
    case Outcome::Success:
      ++tally.successes;
      break;
    case Outcome::Failure:
      ++tally.failures[r.text];
      if (r.escHoldsTarget) ++tally.failuresWithTarget;
      break;
    case Outcome::FalseSuccess:
      ++tally.falseSuccesses;
      tally.notes.push_back(std::string(name) + " seed " + std::to_string(seed) +
                            ": false success (" + r.text + ")");
      break;
    case Outcome::Hang:
      ++tally.hangs;
      tally.notes.push_back(std::string(name) + " seed " + std::to_string(seed) + ": hang, " +
                            r.text);
      break;
    case Outcome::NotIdentified:
      ++tally.notIdentified;
      break;
  }
  if (verbose)
    std::printf("%s seed %llu: %s\n", name, static_cast<unsigned long long>(seed), r.text.c_str());
}

void Print(const char* name, const Tally& t) {
  std::printf(
      "%-8s %6llu runs  %6llu successes  %6llu failures  %llu false successes  %llu hangs"
      "  %llu not identified\n",
      name, static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.successes),
      static_cast<unsigned long long>(t.runs - t.successes - t.falseSuccesses - t.hangs -
                                      t.notIdentified),
      static_cast<unsigned long long>(t.falseSuccesses), static_cast<unsigned long long>(t.hangs),
      static_cast<unsigned long long>(t.notIdentified));
  for (const auto& [text, count] : t.failures)
    std::printf("         %6llu  %s\n", static_cast<unsigned long long>(count), text.c_str());
  if (t.failuresWithTarget > 0)
    std::printf("         (%llu of these failures had reached the ESC completely all the same)\n",
                static_cast<unsigned long long>(t.failuresWithTarget));
  for (const std::string& note : t.notes)
    std::printf("         %s\n", note.c_str());
}

// A run that never returns to the clock cannot be stopped from inside: the real-time alarm ends
// the soak instead, naming the run.
volatile sig_atomic_t g_currentSeed = 0;
void OnAlarm(int) {
  char message[96];
  const int n = std::snprintf(message, sizeof message,
                              "vestrel-soak: run with seed %ld took over 120 s: hang\n",
                              static_cast<long>(g_currentSeed));
  if (n > 0) (void)!write(2, message, static_cast<size_t>(n));
  _exit(1);
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: vestrel-soak [--runs N] [--seed FIRST] [--max-late MS] [--step-limit N]\n"
      "                    [--time-limit S] [--verbose]\n"
      "  Runs N Upgrade, N Apply and N Defaults commands (default 200 each) against the\n"
      "  emulated ESC\n"
      "  under random faults, seeds FIRST.. (default 1). --max-late sets how late an\n"
      "  answer may come while a command runs (default 1400 ms, inside the tool's 1.5 s\n"
      "  acknowledgement window). Exit status 1 on any false success or hang.\n"
      "  --step-limit N and --time-limit S (virtual seconds) bound each command; a\n"
      "  command past either is stopped and counted as a hang (defaults 20000000, 10800).\n");
  return 2;
}

}  // namespace
}  // namespace vestrel::soak

int main(int argc, char** argv) {
  using namespace vestrel::soak;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> unsigned long long {
      if (i + 1 >= argc) std::exit(Usage());
      char* end = nullptr;
      const unsigned long long v = std::strtoull(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0') std::exit(Usage());
      return v;
    };
    if (arg == "--runs")
      options.runs = value();
    else if (arg == "--seed")
      options.firstSeed = value();
    else if (arg == "--max-late")
      options.maxLateMs = static_cast<uint32_t>(value());
    else if (arg == "--step-limit")
      options.stepLimit = value();
    else if (arg == "--time-limit")
      options.timeLimitMs =
          static_cast<uint32_t>(std::min<unsigned long long>(value(), 86400) * 1000);
    else if (arg == "--verbose")
      options.verbose = true;
    else
      return Usage();
  }
  if (options.maxLateMs < 1) options.maxLateMs = 1;

  signal(SIGALRM, OnAlarm);
  Tally upgrade, apply, defaults;
  try {
    for (uint64_t seed = options.firstSeed; seed < options.firstSeed + options.runs; ++seed) {
      g_currentSeed = static_cast<sig_atomic_t>(seed);
      alarm(120);
      Count(upgrade, "upgrade", seed, UpgradeRun(seed, options), options.verbose);
      Count(apply, "apply", seed, SettingsRun(SettingsCommand::Apply, seed, options),
            options.verbose);
      Count(defaults, "defaults", seed, SettingsRun(SettingsCommand::Defaults, seed, options),
            options.verbose);
      alarm(0);
    }
  } catch (const std::system_error& error) {  // no scratch folder for a run's catalogue
    std::fprintf(stderr, "vestrel-soak: %s\n", error.what());
    return 2;
  }

  std::printf("vestrel-soak: seeds %llu..%llu, late answers up to %u ms\n",
              static_cast<unsigned long long>(options.firstSeed),
              static_cast<unsigned long long>(options.firstSeed + options.runs - 1),
              options.maxLateMs);
  Print("upgrade", upgrade);
  Print("apply", apply);
  Print("defaults", defaults);
  const uint64_t falseSuccesses =
      upgrade.falseSuccesses + apply.falseSuccesses + defaults.falseSuccesses;
  const uint64_t hangs = upgrade.hangs + apply.hangs + defaults.hangs;
  const uint64_t bad = falseSuccesses + hangs;
  std::printf("false successes: %llu, hangs: %llu\n",
              static_cast<unsigned long long>(falseSuccesses),
              static_cast<unsigned long long>(hangs));
  return bad == 0 ? 0 : 1;
}
