// vestrel-cli: entry, the stop signals handed to the event loop, and the language of the window.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "cli/Cli.h"
#include "core/DataFiles.h"
#include "core/TerminationSignals.h"
#include "core/Version.h"
#include "hid/CompositeHidController.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vestrel::cli::Options options;
  const vestrel::cli::UsageError usage = vestrel::cli::ParseOptions(args, &options);
  if (options.help) {
    std::cout << vestrel::cli::HelpText();
    return 0;
  }
  if (options.command == "help" && usage.key.empty()) {
    std::cout << (options.args.empty() ? vestrel::cli::HelpText()
                                       : vestrel::cli::CommandHelpText(options.args[0]));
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
    QString message =
        shown(usage.key.c_str(), usage.english)
            .replace(QStringLiteral("%1"), QString::fromLocal8Bit(usage.detail.c_str()));
    if (!usage.choices.empty())
      message += QStringLiteral(" ") +
                 shown("cli_valid_choices", "Valid choices: %1.")
                     .replace(QStringLiteral("%1"), QString::fromLocal8Bit(usage.choices.c_str()));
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
  const bool stdinTerminal = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  const bool stderrTerminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  // The texts are UTF-8 (the program's code page): the console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
#else
  const bool stdinTerminal = ::isatty(STDIN_FILENO) != 0;
  const bool stderrTerminal = ::isatty(STDERR_FILENO) != 0;
#endif
  // A question needs a terminal on standard input only; the bar needs one on standard error.
  vestrel::cli::Cli cli(options, texts, vestrel::CreateSystemHidController(), stdinTerminal,
                        stderrTerminal);
  // Ctrl-C, SIGTERM and SIGHUP alike; a closed output pipe makes writes fail instead of ending
  // the program in the middle of a block.
  const auto termination =
      vestrel::WatchTerminationSignals([&cli](vestrel::StopSignal) { cli.Interrupt(); });
  return cli.Run();
}
