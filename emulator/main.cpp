// vestrel-emulator: plays the adaptor and the ESC behind it on a local socket, so that the tool
// (with VESTREL_EMULATOR=<socket path>) or any other program can talk to an ESC without hardware.

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emulator/Emulator.h"
#include "emulator/SocketServer.h"

namespace {

using vestrel::emu::Emulator;

// What the command line sets.
struct Settings {
  Emulator& emulator;
  std::string socketPath;
  std::string tracePath;
  bool help = false;
};

// One command-line option. `argument` names the value it takes, or is empty for a switch; `apply`
// returns false with a message for a value it does not accept. New options are new rows.
struct Option {
  std::string name;
  std::string argument;
  std::string help;
  std::function<bool(Settings& settings, const std::string& value, std::string* error)> apply;
};

std::vector<Option> Options() {
  return {
      {"--socket", "PATH", "listen at this Unix-domain socket path (required)",
       [](Settings& s, const std::string& v, std::string*) {
         s.socketPath = v;
         return true;
       }},
      {"--trace", "FILE", "write every report and connection event to FILE, one JSON object a line",
       [](Settings& s, const std::string& v, std::string*) {
         s.tracePath = v;
         return true;
       }},
      {"--no-esc", "", "the adaptor is there, but no ESC answers behind it",
       [](Settings& s, const std::string&, std::string*) {
         s.emulator.escPresent = false;
         return true;
       }},
      {"--product", "TEXT", "product string of the adaptor (empty: the adaptor reports none)",
       [](Settings& s, const std::string& v, std::string*) {
         s.emulator.adaptor.product = v;
         return true;
       }},
      {"--help", "", "show this help and exit",
       [](Settings& s, const std::string&, std::string*) {
         s.help = true;
         return true;
       }},
  };
}

void PrintUsage(std::FILE* out, const std::vector<Option>& options) {
  std::fprintf(out,
               "Usage: vestrel-emulator --socket PATH [options]\n"
               "Plays the Vestrel adaptor and the ESC behind it on a local socket.\n"
               "Run the tool with VESTREL_EMULATOR=PATH to use it.\n\nOptions:\n");
  for (const Option& option : options) {
    const std::string left =
        option.argument.empty() ? option.name : option.name + " " + option.argument;
    std::fprintf(out, "  %-18s %s\n", left.c_str(), option.help.c_str());
  }
}

// False with a message when the command line is wrong.
bool ParseArguments(const std::vector<std::string>& args, const std::vector<Option>& options,
                    Settings& settings, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const Option* option = nullptr;
    for (const Option& candidate : options) {
      if (candidate.name == name) option = &candidate;
    }
    if (!option) {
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
      value = args[++i];
    }
    if (!option->apply(settings, value, error)) return false;
  }
  return true;
}

// SIGINT and SIGTERM reach the event loop through a socket pair: a signal handler may only write.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

int main(int argc, char* argv[]) {
  Emulator emulator;
  Settings settings{emulator, {}, {}, false};
  const std::vector<Option> options = Options();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  if (!ParseArguments(args, options, settings, &error)) {
    std::fprintf(stderr, "vestrel-emulator: %s\n\n", error.c_str());
    PrintUsage(stderr, options);
    return 2;
  }
  if (settings.help) {
    PrintUsage(stdout, options);
    return 0;
  }
  if (settings.socketPath.empty()) {
    std::fprintf(stderr, "vestrel-emulator: --socket PATH is required\n\n");
    PrintUsage(stderr, options);
    return 2;
  }

  QCoreApplication app(argc, argv);
  vestrel::emu::SocketServer server(emulator);
  if (!settings.tracePath.empty() && !server.OpenTrace(settings.tracePath, &error)) {
    std::fprintf(stderr, "vestrel-emulator: %s\n", error.c_str());
    return 1;
  }
  if (!server.Listen(QString::fromLocal8Bit(settings.socketPath.c_str()), &error)) {
    std::fprintf(stderr, "vestrel-emulator: %s\n", error.c_str());
    return 1;
  }

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    std::perror("vestrel-emulator: socketpair");
    return 1;
  }
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
    char byte;
    const ssize_t ignored = ::read(signalPipe[0], &byte, 1);
    (void)ignored;
    app.quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::fprintf(stderr, "vestrel-emulator: listening at %s\n", settings.socketPath.c_str());
  const int result = app.exec();
  server.Close();  // removes the socket file
  std::fprintf(stderr, "vestrel-emulator: stopped\n");
  return result;
}
