// vestrel-emulator: plays the adaptor and the ESC behind it on a local socket, so that the tool
// (with VESTREL_EMULATOR=<socket path>) or any other program can talk to an ESC without hardware.

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/Paths.h"
#include "core/TerminationSignals.h"
#include "emulator/CatalogueLookup.h"
#include "emulator/CommandLine.h"
#include "emulator/Emulator.h"
#include "emulator/SocketServer.h"

namespace {

using vestrel::emu::Emulator;

void Note(const std::string& line) {
  std::fprintf(stderr, "vestrel-emulator: %s\n", line.c_str());
}

}  // namespace

// Exits with 2 when the command line is wrong, 1 when the emulator cannot be started, otherwise
// with the event loop's result.
int main(int argc, char* argv[]) {
  Emulator emulator;
  vestrel::emu::ProgramSettings settings;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  if (!vestrel::emu::ParseCommandLine(args, emulator, settings, &error)) {
    std::fprintf(stderr, "vestrel-emulator: %s\n\n%s", error.c_str(),
                 vestrel::emu::Usage().c_str());
    return 2;
  }
  if (settings.help) {
    std::fputs(vestrel::emu::Usage().c_str(), stdout);
    return 0;
  }
  if (settings.socketPath.empty()) {
    std::fprintf(stderr, "vestrel-emulator: --socket PATH is required\n\n%s",
                 vestrel::emu::Usage().c_str());
    return 2;
  }
  // A replay takes the place of the catalogue, so --catalogue is ignored when both are given.
  if (!settings.replayPath.empty()) {
    if (!vestrel::emu::LoadReplay(settings.replayPath, emulator, &error)) {
      Note(error);
      return 1;
    }
  } else if (!settings.cataloguePath.empty()) {
    // Read again at every upgrade, from wherever the emulator was started.
    std::error_code ec;
    // When the absolute path cannot be formed the path stays as it was given.
    const std::filesystem::path absolute =
        std::filesystem::absolute(vestrel::FsPath(settings.cataloguePath), ec);
    if (!ec) settings.cataloguePath = vestrel::Utf8Path(absolute);
    // An empty text means the catalogue passed the check.
    error = vestrel::emu::CheckCatalogue(settings.cataloguePath);
    if (!error.empty()) {
      Note(error);
      return 1;
    }
    vestrel::emu::ReportReleaseLabelAfterUpgrade(emulator.esc, settings.cataloguePath, Note);
  } else {
    // Without a catalogue an upgrade is received and reported, but the ESC keeps its version.
    emulator.esc.onUpgrade = [](vestrel::emu::EscModel& esc) {
      Note("upgrade received (" + std::to_string(esc.image1.size()) + " + " +
           std::to_string(esc.image2.size()) + " bytes); without --catalogue the version stays " +
           esc.driverVersion);
    };
  }

  // The application must exist before the server, whose sockets and timers run in its event loop.
  QCoreApplication app(argc, argv);
  vestrel::emu::SocketServer server(emulator);
  if (!settings.tracePath.empty() && !server.OpenTrace(settings.tracePath, &error)) {
    Note(error);
    return 1;
  }
  if (!server.Listen(QString::fromLocal8Bit(settings.socketPath.c_str()), &error)) {
    Note(error);
    return 1;
  }

  // Ctrl-C, a request to end or a closed terminal: the socket is closed and its file removed.
  const auto termination =
      vestrel::WatchTerminationSignals([&app](vestrel::StopSignal) { app.quit(); });
  // Without the watch the socket file would be left behind on Ctrl-C, so the emulator does not
  // start.
  if (!termination) {
    Note("the termination signals cannot be watched");
    return 1;
  }

  if (emulator.replay)
    Note("replaying the " + std::to_string(emulator.replay->ExchangeCount()) + " exchanges of " +
         settings.replayPath);
  else if (emulator.escPresent)
    Note("ESC " + emulator.esc.familyTitle + " " + emulator.esc.controllerName + " " +
         emulator.esc.driverVersion);
  else
    Note("no ESC behind the adaptor");
  Note("listening at " + settings.socketPath);
  // Runs until a termination signal calls quit.
  const int result = app.exec();
  // After the loop ends, so a stop by signal still removes the socket file.
  server.Close();  // removes the socket file
  if (emulator.replay)
    Note("replay: " + std::to_string(emulator.replay->Played()) + " of " +
         std::to_string(emulator.replay->ExchangeCount()) + " exchanges played, " +
         std::to_string(emulator.replay->Unmatched()) + " reports of the tool not in the log");
  Note("stopped");
  return result;
}
