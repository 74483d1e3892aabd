/*
 * Turns each output report from the host into recorded Exchange entries and, unless a fault
 * intervenes, an answer from the EscModel that the transport delivers after a delay.
 * OnOutputReport numbers reports from 1 and draws the random faults. It may swap in another ESC,
 * passes the frame to `esc`, records both directions in `exchanges` and finally may pull the plug.
 * With `replay` set, ReplayReport answers from the log instead. The constructor wires the ESC's
 * hooks to `faults`, so a change to `faults` takes effect on the next frame.
 */
#include "emulator/Emulator.h"
#include "hid/ReportPort.h"

#include <algorithm>

#include "link/Frames.h"

namespace vestrel::emu {

namespace {
// Ordinals start at 1, so n = 3 fires on 3, 6, 9 and so on; n = 0 switches the knob off.
bool EveryNth(uint32_t n, uint32_t ordinal) {
  return n != 0 && ordinal % n == 0;
}
}  // namespace

Emulator::Emulator() {
  // Each block hook fires on a random draw, a listed ordinal or every nth ordinal. The ordinals
  // come from the ESC's own block counters.
  esc.refuseReceivedBlock = [this](uint32_t ordinal) {
    const bool drawn = faults.random && Random().Chance(faults.random->refuseBlock);
    return drawn || faults.nakBlocks.count(ordinal) != 0 || EveryNth(faults.nakEveryNth, ordinal);
  };
  // The ordinal here is blocksSent, which counts resent blocks too, so a listed ordinal can hit a
  // resend.
  esc.corruptSentBlock = [this](uint32_t ordinal) {
    const bool drawn = faults.random && Random().Chance(faults.random->corruptBlock);
    return drawn || faults.corruptBlocks.count(ordinal) != 0 ||
           EveryNth(faults.corruptEveryNth, ordinal);
  };
  esc.dropSettingsWrite = [this] { return faults.settingsNotStored; };
  esc.skipFactoryReset = [this] { return faults.defaultsWithoutReset; };
  esc.shapeSettingsReply = [this](std::vector<uint8_t>& reply) {
    if (faults.settingsReplyLength) reply.resize(*faults.settingsReplyLength, 0);
  };
  // The first nakRequests requests are refused, one per call. For example, 2 refuses two reads or
  // resets, and after that the counter stays at zero.
  esc.refuseRequest = [this](uint8_t) {
    if (faults.nakRequests == 0) return false;
    --faults.nakRequests;
    return true;
  };
}

Emulator::~Emulator() = default;

FaultRandom& Emulator::Random() {
  // Dereferences faults.random, so it is only called when that is set. A new seed restarts both
  // streams. misleadRandom_ uses the same seed under a fixed mask, so its repeat draws never shift
  // the main schedule.
  if (!seeded_ || seed_ != faults.random->seed) {
    seed_ = faults.random->seed;
    seeded_ = true;
    random_ = FaultRandom(seed_);
    misleadRandom_ = FaultRandom(seed_ ^ 0x6A09E667F3BCC909ull);
  }
  return random_;
}

bool Emulator::OnOutputReport(const uint8_t* report, size_t length) {
  // Every report takes an ordinal, replayed, refused and dropped ones included, so ordinal-based
  // knobs count write attempts.
  const uint32_t ordinal = ++hostReports_;
  const size_t frameLength = frames::FrameLengthInReport(report, length);
  const uint8_t* frame = length > 0 ? report + 1 : report;
  if (replay) return ReplayReport(report, length, ordinal);

  // The random schedule draws the same number of times for every report.
  bool refuse = faults.refuseWrites, drop = false, lose = false;
  uint32_t delay = faults.answerDelayMs;
  if (faults.random) {
    const RandomFaults& r = *faults.random;
    FaultRandom& g = Random();
    refuse = g.Chance(r.refuseWrite) || refuse;
    drop = g.Chance(r.dropReport);
    lose = g.Chance(r.loseAnswer);
    const bool late = g.Chance(r.lateAnswer);
    // Widening before the +1 keeps a maxDelayMs of 4294967295 from wrapping to 0. For example,
    // maxDelayMs = 50 gives an extra 0 to 50 ms, added only when the late draw hits.
    const uint32_t extra = g.Below(uint64_t{r.maxDelayMs} + 1);  // up to maxDelayMs
    if (late) delay += extra;
  }
  uint32_t repeatAfter = faults.repeatAnswerAfterMs;
  if (faults.random) {
    FaultRandom& g = misleadRandom_;
    const bool repeat = g.Chance(faults.random->repeatAnswer);
    // The drawn interval lies in 1 to maxDelayMs. A fixed repeatAnswerAfterMs wins over it.
    const uint32_t after = 1 + g.Below(faults.random->maxDelayMs);
    if (repeat && repeatAfter == 0) repeatAfter = after;
  }
  // The swap happens once, before this report reaches the ESC, so the report numbered fromReport
  // is already answered by the other ESC. Clearing identityOverride makes the identity come from
  // the new fields. SetFamily rebuilds the settings reply for the new family's layout.
  if (faults.otherEsc && !otherEscOn_ && ordinal >= faults.otherEsc->fromReport) {
    // Another ESC is put on the adaptor: its identity, and its family's settings.
    otherEscOn_ = true;
    esc.driverVersion = faults.otherEsc->driverVersion;
    esc.controllerName = faults.otherEsc->controllerName;
    esc.identityOverride.clear();
    esc.SetFamily(faults.otherEsc->familyTitle);
  }
  drop = drop || faults.dropReports.count(ordinal) != 0 || EveryNth(faults.dropEveryNth, ordinal);
  lose = lose || faults.noAnswer || faults.loseAnswers.count(ordinal) != 0;

  Exchange host{Exchange::Dir::Host,
                Exchange::Fate::Delivered,
                Now(),
                0,
                Frame(frame, frame + frameLength),
                ordinal,
                length > 0 ? report[0] : uint8_t{0}};
  std::optional<Frame> answer;
  // A refusal outranks a drop in the record, and neither frame reaches the ESC.
  if (refuse)
    host.fate = Exchange::Fate::Refused;
  else if (drop)
    host.fate = Exchange::Fate::Dropped;
  const uint32_t blocksBefore = esc.blocksReceived;
  if (!refuse && !drop && escPresent) answer = esc.OnFrame(frame, frameLength);
  // Fires only on the report whose frame takes blocksReceived across the threshold, for example
  // from 4 to 5 with unplugAfterBlock = 5. Blocks the ESC NAKed count too.
  const bool blockUnplug = faults.unplugAfterBlock != 0 && blocksBefore < faults.unplugAfterBlock &&
                           esc.blocksReceived >= faults.unplugAfterBlock;
  // The host frame goes into the record before its answers, which keeps `exchanges` in order.
  exchanges.push_back(std::move(host));

  if (answer) {
    // A lost answer is still recorded, with fate Lost, but it is not delivered.
    exchanges.push_back({Exchange::Dir::Esc,
                         lose ? Exchange::Fate::Lost : Exchange::Fate::Delivered, Now(), delay,
                         *answer, ordinal, ReportIdForFrameLength(answer->size())});
    if (!lose) DeliverFrame(*answer, delay);
    // The repeat is sent even when the first copy was lost.
    if (repeatAfter != 0) {
      // The same answer once more, later: an adaptor or ESC that repeats itself.
      exchanges.push_back({Exchange::Dir::Esc, Exchange::Fate::Delivered, Now(),
                           delay + repeatAfter, *answer, ordinal,
                           ReportIdForFrameLength(answer->size())});
      DeliverFrame(*answer, delay + repeatAfter);
    }
  }
  // Unplugging comes only after the answers have been handed to the transport.
  if (((faults.unplugAfter != 0 && ordinal == faults.unplugAfter) || blockUnplug) && unplug)
    unplug();
  return !refuse;
}

// Records the host frame as Delivered and sends every answer the log holds for it after
// answerDelayMs. No refusal, drop or loss applies, so it always returns true.
bool Emulator::ReplayReport(const uint8_t* report, size_t length, uint32_t ordinal) {
  const size_t frameLength = frames::FrameLengthInReport(report, length);
  const uint8_t* frame = length > 0 ? report + 1 : report;
  exchanges.push_back({Exchange::Dir::Host, Exchange::Fate::Delivered, Now(), 0,
                       Frame(frame, frame + frameLength), ordinal,
                       length > 0 ? report[0] : uint8_t{0}});
  for (std::vector<uint8_t> answer : replay->Answer(report, length)) {
    const size_t answerFrame = frames::FrameLengthInReport(answer.data(), answer.size());
    exchanges.push_back(
        {Exchange::Dir::Esc, Exchange::Fate::Delivered, Now(), faults.answerDelayMs,
         Frame(answer.begin() + 1, answer.begin() + 1 + static_cast<long>(answerFrame)), ordinal,
         answer[0]});
    if (!sendInputReport) continue;
    // As recorded, report ID first; a report kept cut in the log is filled up with zeros.
    if (answer.size() < adaptor.inputReportLength) answer.resize(adaptor.inputReportLength, 0);
    sendInputReport(std::move(answer), faults.answerDelayMs);
  }
  return true;
}

void Emulator::DeliverFrame(const std::vector<uint8_t>& frame, uint32_t delayMs) {
  if (!sendInputReport) return;
  // A 7-byte frame with 65-byte reports gives byte 0 the report ID, bytes 1 to 7 the frame and the
  // rest zeros. A frame longer than inputReportLength - 1 makes the report longer.
  std::vector<uint8_t> report(std::max<size_t>(adaptor.inputReportLength, frame.size() + 1), 0);
  report[0] = ReportIdForFrameLength(frame.size());
  std::copy(frame.begin(), frame.end(), report.begin() + 1);
  sendInputReport(std::move(report), delayMs);
}

std::vector<Frame> Emulator::Frames(Exchange::Dir dir) const {
  std::vector<Frame> out;
  for (const Exchange& e : exchanges)
    if (e.dir == dir) out.push_back(e.frame);
  return out;
}

std::vector<Frame> Emulator::Frames(Exchange::Dir dir, Exchange::Fate fate) const {
  std::vector<Frame> out;
  for (const Exchange& e : exchanges)
    if (e.dir == dir && e.fate == fate) out.push_back(e.frame);
  return out;
}

// Host exchanges are recorded whatever their fate, so refused and dropped writes appear here as
// well.
std::vector<uint32_t> Emulator::HostWriteTimes() const {
  std::vector<uint32_t> out;
  for (const Exchange& e : exchanges)
    if (e.dir == Exchange::Dir::Host) out.push_back(e.tMs);
  return out;
}

}  // namespace vestrel::emu
