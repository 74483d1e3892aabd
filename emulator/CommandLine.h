// The command line of vestrel-emulator: the socket and trace, the ESC it plays (family,
// controller, driver version, settings, a catalogue to report upgrades from) and the fault knobs.
// Kept apart from main() so that the table of options can be checked without starting a program.
#pragma once

#include <string>
#include <vector>

#include "emulator/Emulator.h"

namespace vestrel::emu {

// What the program does besides playing the adaptor and the ESC.
struct ProgramSettings {
  std::string socketPath;
  std::string tracePath;
  std::string cataloguePath;
  std::string replayPath;  // a saved diagnostic log to play back (--replay)
  bool help = false;
};

// Parses `args` (without the program name). Options may come in any order and as "--name value"
// or "--name=value"; the ESC's settings are laid out after its family is known. Returns false
// with a message when the command line is wrong; `emulator` and `program` are then unspecified.
bool ParseCommandLine(const std::vector<std::string>& args, Emulator& emulator,
                      ProgramSettings& program, std::string* error);

// Reads the saved diagnostic log at `path` and sets emulator.replay to play it back. False with a
// message when the file cannot be read, is not a regular file (a pipe would be read for ever), is
// larger or holds more exchanges than any log the tool saves (at most 4000 entries, each a line of
// a few hundred bytes), or holds no report of the tool.
inline constexpr size_t kMaxReplayLogBytes = 4u << 20;
inline constexpr size_t kMaxReplayExchanges = 8000;
bool LoadReplay(const std::string& path, Emulator& emulator, std::string* error);

// The --help text: every option with its value and meaning.
std::string Usage();

// Parsers shared with the tests. Each returns false for text it does not accept.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value);
bool ParseSettingBytes(const std::string& text, Settings* values);
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes);
// "SEED" or "SEED:name=rate,..." with the names refuse-write, drop, lose, late, max-delay, nak,
// corrupt, repeat; rates from 0 to 1, max-delay in milliseconds. Without rates a mild mix is used.
bool ParseRandomFaults(const std::string& text, RandomFaults* faults, std::string* error);

}  // namespace vestrel::emu
