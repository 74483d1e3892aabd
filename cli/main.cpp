// vestrel-cli: entry, Ctrl-C through a self-pipe into the event loop, and the language of the
// window.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "cli/Cli.h"
#include "core/DataFiles.h"
#include "core/Version.h"
#include "hid/CompositeHidController.h"

namespace {

#if defined(_WIN32)
vestrel::cli::Cli* g_interrupted = nullptr;

// Ctrl-C and the console's close come on a thread of the system's: the event loop interrupts.
BOOL WINAPI OnConsoleEvent(DWORD) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { g_interrupted->Interrupt(); }, Qt::QueuedConnection);
  return TRUE;
}
#else
int interruptPipe[2] = {-1, -1};

// Only writes a byte: everything else happens in the event loop.
void OnInterrupt(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vestrel::cli::Options options;
  const vestrel::cli::UsageError usage = vestrel::cli::ParseOptions(args, &options);
  if (options.help) {
    std::cout << vestrel::cli::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << "vestrel-cli " << vestrel::ToolVersion() << std::endl;
    return 0;
  }
  if (!options.dataDir.empty())
    qputenv("VESTREL_DATA_DIR", QByteArray::fromStdString(options.dataDir));

  QCoreApplication app(argc, argv);
  // The name other programs see when this one holds an adaptor.
  QCoreApplication::setApplicationName(QStringLiteral("vestrel-cli"));
  const vestrel::LanguageTexts texts = vestrel::LoadLanguageTexts();

  if (!usage.key.empty()) {
    auto shown = [&](const char* key, const std::string& english) {
      return vestrel::DecodeText(texts.Lookup(key, english), texts.LangSection);
    };
    const QString message =
        shown(usage.key.c_str(), usage.english)
            .replace(QStringLiteral("%1"), QString::fromLocal8Bit(usage.detail.c_str()));
    std::cerr << "vestrel-cli: " << message.toLocal8Bit().toStdString() << "\n"
              << shown("cli_try_help", "Try 'vestrel-cli --help'.").toLocal8Bit().toStdString()
              << std::endl;
    if (options.json) {
      const QJsonObject json{{"command", QString::fromLocal8Bit(options.command.c_str())},
                             {"status", vestrel::cli::kUsage},
                             {"error", message}};
      std::cout << QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    }
    return vestrel::cli::kUsage;
  }

#if defined(_WIN32)
  // A console, not any character device: the C library's isatty also says yes for NUL.
  DWORD mode = 0;
  const bool terminal = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
                        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
#else
  const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
#endif
  vestrel::cli::Cli cli(options, texts, vestrel::CreateSystemHidController(), terminal);

#if defined(_WIN32)
  // The texts are UTF-8 (the program's code page): the console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
  g_interrupted = &cli;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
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
#endif
  return cli.Run();
}
