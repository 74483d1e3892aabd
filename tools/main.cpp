// vestrel-catalogue: makes and checks firmware catalogues (settings.db3) for the tool.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/Paths.h"
#include "firmware/Catalogue.h"
#include "firmware/Package.h"
#include "firmware/Release.h"
#include "tools/CatalogueWriter.h"
#include "tools/IntelHex.h"

namespace {

using vestrel::authoring::CatalogueWriter;

// Printed whole for --help and after every usage error; the exit statuses it lists match Fail (1)
// and Usage (2).
constexpr const char* kUsage =
    "usage: vestrel-catalogue COMMAND [OPTIONS]\n"
    "\n"
    "Makes and checks the firmware catalogue settings.db3.\n"
    "\n"
    "commands:\n"
    "  create --db FILE [--dbversion NAME]\n"
    "      make a new, empty catalogue (an existing file is refused)\n"
    "  add-family --db FILE --title TITLE\n"
    "      add a device family (e.g. AIRPLANE_ESC_HV)\n"
    "  add-controller --db FILE --family TITLE --name NAME\n"
    "      add a controller model to a family\n"
    "  add-release --db FILE --family TITLE --controller NAME --label LABEL --version TEXT\n"
    "              --image1 FILE --image2 FILE [--key N]\n"
    "      pack two firmware images as a release; images are Intel HEX (.hex, .ihx, .ihex,\n"
    "      or by content) or raw binary (.bin, or anything else); a label ending in \"@\" or "
    "\"$\"\n"
    "      is hidden from the version list but can be named as an interim version; a label\n"
    "      that the controller already has is refused\n"
    "  list --db FILE\n"
    "      show the catalogue version, families, controllers and releases\n"
    "  verify --db FILE\n"
    "      decode every release; one line each: key, controller, family, label and OK or the\n"
    "      error (tab-separated); exits 1 when any release fails\n"
    "  extract --db FILE --controller NAME --family TITLE --label LABEL --out DIR\n"
    "      write DIR/image1.bin and DIR/image2.bin of the release the tool would program\n"
    "  --help\n"
    "      this text\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 wrong usage\n";

// The command word, and its options keyed by name without the leading "--".
struct Command {
  std::string name;
  std::map<std::string, std::string> options;
};

// One line of tab-separated fields, each written whole (a label may hold any byte).
void PrintFields(std::initializer_list<std::string_view> fields) {
  // fwrite writes each field by its length, so a field with an embedded NUL byte is printed whole
  // where %s would stop.
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) std::fputc('\t', stdout);
    std::fwrite(field.data(), 1, field.size(), stdout);
    first = false;
  }
  std::fputc('\n', stdout);
}

// Wrong usage: the message, a blank line and the usage text go to stderr, with exit status 2.
int Usage(const std::string& message) {
  std::fprintf(stderr, "vestrel-catalogue: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Runtime failure: only the message, with exit status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vestrel-catalogue: %s\n", message.c_str());
  return 1;
}

// Checks that the options given are exactly the required ones plus any of the optional ones.
std::string CheckOptions(const Command& command, const std::vector<std::string>& required,
                         const std::vector<std::string>& optional) {
  // Required options are checked before unknown ones, so a command with both problems reports the
  // missing option.
  for (const std::string& name : required)
    if (command.options.count(name) == 0) return "missing --" + name;
  for (const auto& [name, value] : command.options) {
    bool known = false;
    // Searches both lists; a name in either is accepted, and any other name is refused.
    for (const auto* list : {&required, &optional})
      for (const std::string& n : *list)
        known = known || n == name;
    if (!known) return "unknown option --" + name + " for " + command.name;
  }
  return {};
}

std::optional<int64_t> ParseKey(const std::string& text) {
  // At most 18 digits keeps the value below 10^18, well under INT64_MAX, so the multiply never
  // overflows; signs, spaces and empty text are refused, and "007" gives 7.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Also returns false when the file could not be opened, since flush on a failed stream fails.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

int Create(const Command& c) {
  CatalogueWriter writer;
  const auto it = c.options.find("dbversion");
  // A missing --dbversion passes an empty name, which makes Create store no version row.
  const std::string error =
      writer.Create(c.options.at("db"), it == c.options.end() ? std::string() : it->second);
  return error.empty() ? 0 : Fail(error);
}

int AddFamily(const Command& c) {
  CatalogueWriter writer;
  // Each command opens the existing catalogue first, so a missing file stops it before any change.
  std::string error = writer.Open(c.options.at("db"));
  if (error.empty()) error = writer.AddFamily(c.options.at("title"));
  return error.empty() ? 0 : Fail(error);
}

int AddController(const Command& c) {
  CatalogueWriter writer;
  std::string error = writer.Open(c.options.at("db"));
  if (error.empty()) error = writer.AddController(c.options.at("family"), c.options.at("name"));
  return error.empty() ? 0 : Fail(error);
}

int AddRelease(const Command& c) {
  std::optional<int64_t> key;
  // The key is checked before any file is read, so a bad --key is a usage error even when the
  // images are missing too.
  if (const auto it = c.options.find("key"); it != c.options.end()) {
    key = ParseKey(it->second);
    if (!key) return Usage("--key needs a whole number, 0 or more");
  }
  // Both images are read and checked before the catalogue is opened, so a bad image stops the
  // command before the database is touched.
  const auto image1 = vestrel::authoring::ReadImageFile(c.options.at("image1"));
  if (!image1.error.empty()) return Fail(image1.error);
  const auto image2 = vestrel::authoring::ReadImageFile(c.options.at("image2"));
  if (!image2.error.empty()) return Fail(image2.error);

  CatalogueWriter writer;
  std::string error = writer.Open(c.options.at("db"));
  if (error.empty())
    error =
        writer.AddRelease(c.options.at("family"), c.options.at("controller"), c.options.at("label"),
                          c.options.at("version"), image1.bytes, image2.bytes, key);
  return error.empty() ? 0 : Fail(error);
}

int List(const Command& c) {
  CatalogueWriter writer;
  std::string error = writer.Open(c.options.at("db"));
  // Output order: dbversion lines, then each family followed by its controllers, then the releases
  // by key; every line begins with its kind.
  if (!error.empty()) return Fail(error);
  std::vector<std::string> versions;
  if (error = writer.DbVersions(versions); !error.empty()) return Fail(error);
  for (const std::string& v : versions)
    PrintFields({"dbversion", v});
  std::vector<vestrel::authoring::FamilyRow> families;
  if (error = writer.Families(families); !error.empty()) return Fail(error);
  for (const auto& family : families) {
    PrintFields({"family", std::to_string(family.key), family.title});
    for (const auto& controller : family.controllers)
      PrintFields({"controller", std::to_string(controller.key), controller.name, family.title});
  }
  // Each release is printed as it is read, with its package size and whether IsHiddenLabel hides
  // the label from the version list.
  error = writer.ForEachRelease([](const vestrel::authoring::ReleaseRow& row) {
    PrintFields({"release", std::to_string(row.key), row.controller, row.family, row.label,
                 row.version, std::to_string(row.package.size()) + " bytes",
                 vestrel::IsHiddenLabel(row.label) ? "hidden" : "listed"});
  });
  return error.empty() ? 0 : Fail(error);
}

int Verify(const Command& c) {
  CatalogueWriter writer;
  std::string error = writer.Open(c.options.at("db"));
  if (!error.empty()) return Fail(error);
  bool allGood = true;
  // Every release is decoded and printed even after one fails; allGood only records that some
  // failure happened.
  error = writer.ForEachRelease([&](const vestrel::authoring::ReleaseRow& row) {
    const auto decoded = vestrel::DecodePackage(row.package, row.version);
    allGood = allGood && decoded.result.empty();
    PrintFields({std::to_string(row.key), row.controller, row.family, row.label,
                 decoded.result.empty() ? std::string("OK") : decoded.result});
  });
  if (!error.empty()) return Fail(error);
  // A failure to read the catalogue itself goes through Fail; decode failures only change the exit
  // status.
  return allGood ? 0 : 1;
}

int Extract(const Command& c) {
  // ReadReleaseImages picks the release by controller, family and label; on failure its message
  // goes to stdout as a single field, not to stderr.
  const auto release =
      vestrel::ReadReleaseImages(c.options.at("db"), c.options.at("controller"),
                                 c.options.at("family"), c.options.at("label"), {});
  if (!release.result.empty()) {
    PrintFields({release.result});
    return 1;
  }
  const std::filesystem::path out = vestrel::FsPath(c.options.at("out"));
  std::error_code fsError;
  // A failure to make the directory is not reported here; it shows up when WriteFile cannot open
  // the image files.
  std::filesystem::create_directories(out, fsError);
  if (!WriteFile(out / "image1.bin", release.image1) ||
      !WriteFile(out / "image2.bin", release.image2))
    return Fail("cannot write the images to " + out.string());
  std::printf("version %s: image1.bin %zu bytes, image2.bin %zu bytes\n", release.version.c_str(),
              release.image1.size(), release.image2.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --help or -h anywhere wins, even as an option value: "add-family --db x --title --help" prints
  // the help and exits 0.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (args.empty()) return Usage("no command");
  Command command{args[0], {}};
  for (size_t i = 1; i < args.size(); i += 2) {
    // Options are taken strictly in pairs after the command, and a value is never checked, so it
    // may itself start with "--"; a bare "--" is refused by the length check.
    if (args[i].rfind("--", 0) != 0 || args[i].size() < 3) return Usage("unexpected " + args[i]);
    if (i + 1 >= args.size()) return Usage(args[i] + " needs a value");
    // emplace keeps the first value, so a repeated option is reported instead of overwritten.
    if (!command.options.emplace(args[i].substr(2), args[i + 1]).second)
      return Usage(args[i] + " given twice");
  }

  struct Entry {
    const char* name;
    std::vector<std::string> required;
    std::vector<std::string> optional;
    int (*run)(const Command&);
  };
  // Each entry gives a command's required and optional option names and its handler; CheckOptions
  // runs before the handler, so a handler may call options.at for every required name.
  const std::vector<Entry> commands = {
      {"create", {"db"}, {"dbversion"}, Create},
      {"add-family", {"db", "title"}, {}, AddFamily},
      {"add-controller", {"db", "family", "name"}, {}, AddController},
      {"add-release",
       {"db", "family", "controller", "label", "version", "image1", "image2"},
       {"key"},
       AddRelease},
      {"list", {"db"}, {}, List},
      {"verify", {"db"}, {}, Verify},
      {"extract", {"db", "controller", "family", "label", "out"}, {}, Extract},
  };
  for (const Entry& entry : commands) {
    if (command.name != entry.name) continue;
    if (std::string error = CheckOptions(command, entry.required, entry.optional); !error.empty())
      return Usage(error);
    return entry.run(command);
  }
  // Reached only when no entry matched the command word.
  return Usage("unknown command " + command.name);
}
