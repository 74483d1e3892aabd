// The handshake that opens each command, against the emulated ESC on virtual time.
#include "link/Handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/link/LinkRig.h"

namespace vestrel::testing {
namespace {

struct HandshakeCase {
  const char* name;
  std::function<void(LinkRig&)> setUp;
  uint32_t pauseMs;
  int allowedTries;  // how many times the caller's flags allow a try
  Handshake outcome;
  size_t hellos;      // hello frames the ESC received
  int flagChecks;     // calls of the caller's check
  int64_t elapsedMs;  // virtual time the handshake took; -1: not checked
};

TEST(Handshake, OutcomesByHowTheEscAnswers) {
  const auto nothing = [](LinkRig&) {};
  const auto silent = [](LinkRig& rig) { rig.emu->escPresent = false; };
  const uint32_t unanswered = 10 * 156;  // ten empty receive attempts of 5 + 151 ms
  const std::vector<HandshakeCase> cases = {
      {"answered at once", nothing, 50, 99, Handshake::Answered, 1, 1, -1},
      {"answered on the third try",
       [](LinkRig& rig) {
         rig.emu->faults.loseAnswers = {1, 2};
       },
       50, 99, Handshake::Answered, 3, 3, -1},
      {"write refused", [](LinkRig& rig) { rig.emu->faults.refuseWrites = true; }, 50, 99,
       Handshake::WriteFailed, 0, 1, -1},
      // The pause comes before the check that ends the retries too.
      {"never answered", silent, 50, 99, Handshake::NotAnswered, 10, 10,
       10 * (50 + unanswered) + 50},
      {"flags end it after two unanswered tries", silent, 50, 2, Handshake::NotAnswered, 2, 3,
       3 * 50 + 2 * unanswered},
      {"flags end it before the first try", nothing, 50, 0, Handshake::GivenUp, 0, 1, 50},
      {"no pause", nothing, 0, 0, Handshake::GivenUp, 0, 1, 0},
  };
  for (const HandshakeCase& c : cases) {
    LinkRig rig;
    c.setUp(rig);
    int checks = 0;
    const uint32_t start = rig.clock.TickMs();
    const Handshake outcome =
        SendHello(rig.link, rig.clock, c.pauseMs, [&] { return checks++ < c.allowedTries; });
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(rig.emu->Frames(Dir::Host, Fate::Delivered).size(), c.hellos) << c.name;
    for (const frames::Frame& f : rig.HostFrames()) {
      EXPECT_EQ(f, (frames::Frame{0xA5, 0x00, 0xFF, 0x5A})) << c.name;
    }
    EXPECT_EQ(checks, c.flagChecks) << c.name;
    if (c.elapsedMs >= 0) {
      EXPECT_EQ(rig.clock.TickMs() - start, c.elapsedMs) << c.name;
    }
  }
}

TEST(Handshake, AnotherCommandWaitsForItsOwnAcknowledgement) {
  LinkRig rig;
  EXPECT_EQ(SendUntilAcknowledged(rig.link, rig.clock, Code::FactoryDefaults, Code::Ack, 0,
                                  [] { return true; }),
            Handshake::Answered);
  ASSERT_EQ(rig.HostFrames().size(), 1u);
  EXPECT_EQ(rig.HostFrames()[0][1], Code::FactoryDefaults);
  // The hello answer is not the acknowledgement of a factory reset: ten tries, then no more.
  LinkRig other;
  EXPECT_EQ(SendUntilAcknowledged(other.link, other.clock, Code::Hello, Code::Ack, 0,
                                  [] { return true; }),
            Handshake::NotAnswered);
  EXPECT_EQ(other.HostFrames().size(), 10u);
}

TEST(Handshake, EachFailureGivesTheCommandsOwnText) {
  const HandshakeTexts texts{"write text", "answer text"};
  const struct {
    Handshake outcome;
    bool answered;
    std::string result;
  } cases[] = {
      {Handshake::Answered, true, "held"},
      {Handshake::WriteFailed, false, "write text"},
      {Handshake::NotAnswered, false, "answer text"},
      {Handshake::GivenUp, false, "held"},
  };
  for (const auto& c : cases) {
    std::string result = "held";
    EXPECT_EQ(HandshakeAnswered(c.outcome, texts, result), c.answered);
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
}  // namespace vestrel::testing
