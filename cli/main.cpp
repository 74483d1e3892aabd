// vestrel-cli: entry, Ctrl-C through a self-pipe into the event loop, and the language of the
// window.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/Cli.h"
#include "core/DataFolder.h"
#include "hid/CompositeHidController.h"

namespace {

int interruptPipe[2] = {-1, -1};

// Only writes a byte: everything else happens in the event loop.
void OnInterrupt(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vestrel::cli::Options options;
  const std::string usage = vestrel::cli::ParseOptions(args, &options);
  if (options.help) {
    std::cout << vestrel::cli::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << "vestrel-cli 1.0.0" << std::endl;
    return 0;
  }
  if (!options.dataDir.empty())
    qputenv("VESTREL_DATA_DIR", QByteArray::fromStdString(options.dataDir));

  QCoreApplication app(argc, argv);
  // The name other programs see when this one holds an adaptor.
  QCoreApplication::setApplicationName(QStringLiteral("vestrel-cli"));
  const vestrel::LanguageTexts texts = vestrel::LoadLanguageTexts(vestrel::DataDir());

  if (!usage.empty()) {
    std::cerr << "vestrel-cli: " << usage << "\n"
              << "Try 'vestrel-cli --help'." << std::endl;
    if (options.json) {
      std::cout << "{\"command\":\"" << (options.command.empty() ? "" : "?")
                << "\",\"status\":2,\"error\":\"usage\"}" << std::endl;
    }
    return vestrel::cli::kUsage;
  }

  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
  vestrel::cli::Cli cli(options, texts, vestrel::CreateSystemHidController(), terminal);

  if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  QSocketNotifier notifier(interruptPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&cli] {
    char bytes[16];
    while (::read(interruptPipe[0], bytes, sizeof bytes) > 0)
      cli.Interrupt();
  });
  return cli.Run();
}
