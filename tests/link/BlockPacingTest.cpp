// The block transfer sleeps once per block where the report exchange allows it: the 5 ms before
// an acknowledgement is taken and the 5 ms before the next block are one sleep. The ESC must see
// the same frames at the same times as with the two waits one after the other, whatever the
// answers do: early, on the edge of the 5 ms, late, lost, refused, or mixed with stray reports.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/State.h"
#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "hid/AdaptorManager.h"
#include "hid/ReportPort.h"
#include "link/CommandLink.h"
#include "tests/link/LinkRig.h"
#include "tests/support/FakeScreen.h"

namespace vestrel::testing {
namespace {

// Counts the waits that ran to their deadline: each is a timer wake-up in the running tool.
class CountingClock : public Clock {
 public:
  explicit CountingClock(VirtualClock& inner) : inner_(inner) {}
  uint32_t TickMs() override { return inner_.TickMs(); }
  uint64_t TickUs() override { return inner_.TickUs(); }
  void PumpOnce() override { inner_.PumpOnce(); }
  bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) override {
    const bool result = inner_.WaitUntil(done, timeoutMs);
    if (!result && timeoutMs > 0) ++timedOut;
    return result;
  }
  void Post(std::function<void()> fn, uint32_t delayMs) override {
    inner_.Post(std::move(fn), delayMs);
  }
  uint64_t timedOut = 0;

 private:
  VirtualClock& inner_;
};

// The tool's report exchange, with the single sleep or without it (receive, then pause, as two
// waits). Every third frame written draws a stray negative acknowledgement `strayAfterMs` later,
// as if the ESC had answered twice.
class PacedPort : public ReportPort {
 public:
  PacedPort(AdaptorManager& inner, bool oneSleep, std::function<void()> stray)
      : inner_(inner), oneSleep_(oneSleep), stray_(std::move(stray)) {}
  bool AdaptorPresent() const override { return inner_.AdaptorPresent(); }
  int SendReport(const uint8_t* frame, int length) override {
    const int written = inner_.SendReport(frame, length);
    if (written != 0 && ++writes_ % 3 == 0 && stray_) stray_();
    return written;
  }
  int ReceiveReport(uint8_t* buffer, uint32_t limitMs) override {
    return inner_.ReceiveReport(buffer, limitMs);
  }
  int ReceiveReportThenPause(uint8_t* buffer, uint32_t limitMs, uint32_t pauseMs) override {
    return oneSleep_ ? inner_.ReceiveReportThenPause(buffer, limitMs, pauseMs) : -1;
  }

 private:
  AdaptorManager& inner_;
  bool oneSleep_;
  std::function<void()> stray_;
  uint64_t writes_ = 0;
};

struct Scenario {
  const char* name;
  emu::Faults faults;
  size_t length;
  uint32_t strayAfterMs;  // a stray answer this long after every third frame (0: none)
};

struct Outcome {
  LinkResult result = LinkResult::Failure;
  std::vector<emu::Exchange> exchanges;
  uint32_t endMs = 0;
  uint64_t timedOutWaits = 0;
  std::vector<uint8_t> received;
};

Outcome Transfer(const Scenario& s, bool oneSleep) {
  VirtualClock clock{10000};
  CountingClock counting{clock};
  SessionState state;
  FakeScreen screen;
  auto emu = std::make_shared<emu::Emulator>();
  emu::InProcessHid hid{clock};
  const int adaptorId = hid.PlugEmulator(emu);
  AdaptorManager manager{hid, counting, state, [] {}};
  std::function<void()> stray;
  if (s.strayAfterMs != 0) {
    stray = [&hid, adaptorId, &s] {
      const std::vector<uint8_t> nak{0xA5, Code::Nak, static_cast<uint8_t>(Code::Nak ^ 0xFF), 0x5A};
      std::vector<uint8_t> report(65, 0);
      report[0] = ReportIdForFrameLength(nak.size());
      std::copy(nak.begin(), nak.end(), report.begin() + 1);
      hid.Inject(adaptorId, std::move(report), s.strayAfterMs);
    };
  }
  PacedPort port{manager, oneSleep, stray};
  CommandLink link{port, counting, state, screen};
  emu->clock = &clock;
  clock.PumpOnce();
  state.Connected = true;
  state.DeviceAnswering = true;
  state.FamilyTitle = "AIRPLANE";
  screen.lamps[1] = Colour::DarkGreen;
  emu->faults = s.faults;

  const std::vector<uint8_t> image = Bytes(s.length, 7);
  Outcome run;
  run.result =
      link.SendBlocks(Code::FirmwareSection1, image.data(), static_cast<int>(image.size()), 1000);
  run.endMs = clock.TickMs();
  run.exchanges = emu->exchanges;
  run.timedOutWaits = counting.timedOut;
  run.received = emu->esc.image1;
  return run;
}

TEST(BlockPacing, OneSleepPerBlockKeepsEveryFrameTime) {
  emu::Faults clean;
  emu::Faults early;
  early.answerDelayMs = 3;
  emu::Faults onTheEdge;
  onTheEdge.answerDelayMs = 5;
  emu::Faults late;
  late.answerDelayMs = 7;
  emu::Faults tooLate;
  tooLate.answerDelayMs = 120;
  emu::Faults mixed;
  mixed.random = emu::RandomFaults{};
  mixed.random->seed = 18;
  mixed.random->refuseWrite = 0.02;
  mixed.random->dropReport = 0.02;
  mixed.random->loseAnswer = 0.02;
  mixed.random->refuseBlock = 0.02;
  mixed.random->lateAnswer = 0.3;
  mixed.random->maxDelayMs = 14;
  emu::Faults asThePauseEnds;
  asThePauseEnds.answerDelayMs = 10;
  emu::Faults refusedEvery7th;
  refusedEvery7th.nakEveryNth = 7;

  const Scenario scenarios[] = {
      {"clean, a whole 64 KiB section", clean, 65536, 0},
      {"answers 3 ms after the block", early, 4096, 0},
      {"answers as the 5 ms end", onTheEdge, 4096, 0},
      {"answers 2 ms after the 5 ms", late, 4096, 0},
      {"answers after 120 ms", tooLate, 256, 0},
      {"refused, lost, dropped and late answers", mixed, 16384, 0},
      {"every 7th block refused", refusedEvery7th, 4096, 0},
      {"a second answer 2 ms after the block", clean, 4096, 2},
      {"a second answer 4 ms after the block", early, 4096, 4},
      {"a second answer as the 5 ms end", clean, 4096, 5},
      {"a second answer 6 ms after the block", late, 4096, 6},
      {"a second answer 9 ms after the block", onTheEdge, 4096, 9},
      {"a second answer as the block's pause ends", clean, 4096, 10},
      {"answers 5 ms late, as the pause ends", asThePauseEnds, 4096, 0},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const Outcome two = Transfer(s, false);
    const Outcome one = Transfer(s, true);
    EXPECT_EQ(one.result, two.result);
    EXPECT_EQ(one.received, two.received);
    EXPECT_EQ(one.endMs, two.endMs);
    ASSERT_EQ(one.exchanges.size(), two.exchanges.size());
    for (size_t i = 0; i < one.exchanges.size(); ++i) {
      const emu::Exchange& a = one.exchanges[i];
      const emu::Exchange& b = two.exchanges[i];
      ASSERT_TRUE(a.dir == b.dir && a.fate == b.fate && a.tMs == b.tMs && a.delayMs == b.delayMs &&
                  a.frame == b.frame)
          << "exchange " << i << " at " << a.tMs << " ms against " << b.tMs << " ms";
    }
    // A second answer that comes after the first was taken (when the 5 ms end, or on arrival
    // after them) is never taken for the next block's: every block goes out once.
    if (s.strayAfterMs > 5 && s.faults.answerDelayMs < s.strayAfterMs && !s.faults.random) {
      size_t written = 0;
      for (const emu::Exchange& e : one.exchanges)
        written += e.dir == emu::Exchange::Dir::Host;
      EXPECT_EQ(written, s.length / 16 + 1);
    }
    // The single sleep saves a timed-out wait at every block answered in time.
    EXPECT_LE(one.timedOutWaits, two.timedOutWaits);
  }
}

TEST(BlockPacing, ABlockAnsweredInTimeCostsOneTimedWait) {
  const Scenario s{"clean", {}, 16 * 100, 0};
  const Outcome two = Transfer(s, false);
  const Outcome one = Transfer(s, true);
  ASSERT_EQ(one.result, LinkResult::Success);
  ASSERT_EQ(one.received, Bytes(1600, 7));
  // 100 full blocks and the empty closing one: two timed waits each before, and the settle wait.
  EXPECT_EQ(two.timedOutWaits, 2u * 101 + 1);
  // Now the first pass's opening wait, one sleep for each full block, the closing block's
  // receive and the settle wait.
  EXPECT_EQ(one.timedOutWaits, 1u + 100 + 1 + 1);
}

}  // namespace
}  // namespace vestrel::testing
