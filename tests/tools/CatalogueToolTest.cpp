// vestrel-catalogue run as a program, the way maintainers use it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/State.h"
#include "firmware/Catalogue.h"
#include "tests/support/FakeScreen.h"
#include "tests/support/Fixtures.h"
#include "tools/CatalogueWriter.h"
#include "tools/IntelHex.h"

namespace vestrel::authoring {
namespace {

using Bytes = std::vector<uint8_t>;

// One run of the tool: its exit status, or -1 when it could not be started or did not exit
// normally, and all that it wrote to stdout.
struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool with the arguments (each quoted for the shell); stderr is dropped.
ToolRun Tool(const std::vector<std::string>& args) {
  std::string command = VESTREL_CATALOGUE_TOOL;
  for (const std::string& a : args) {
    // Each argument goes in single quotes, a quote inside becoming '\'' (close, escaped quote,
    // reopen): it's is passed as 'it'\''s', so spaces and shell characters reach the tool
    // unchanged.
    command += " '";
    for (char c : a)
      command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  // Reads to the end of the output before pclose, which waits for the tool and returns its wait
  // status.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so a missing extracted file fails the
  // comparison rather than the read.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  // Distinct seeds give distinct images; for seed 1, byte 0 is 1 and byte 128 is (3969 ^ 1) & 0xFF
  // = 128.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 7));
  return bytes;
}

class CatalogueTool : public ::testing::Test {
 protected:
  // A catalogue with AIRPLANE_ESC_HV / EMU-60A.
  void MakeCatalogue() {
    // Status 0 is success for each step; the later steps need the family made by the one before.
    ASSERT_EQ(Tool({"create", "--db", db, "--dbversion", "2026.1"}).status, 0);
    ASSERT_EQ(Tool({"add-family", "--db", db, "--title", "AIRPLANE_ESC_HV"}).status, 0);
    ASSERT_EQ(
        Tool({"add-controller", "--db", db, "--family", "AIRPLANE_ESC_HV", "--name", "EMU-60A"})
            .status,
        0);
  }

  // Declared before dir and db, which are initialised from it in member order.
  testing::TempFolder scratch{"vestrel-catalogue-tool"};
  const std::filesystem::path dir = scratch.path;
  const std::string db = scratch.File("settings.db3");
};

TEST_F(CatalogueTool, CreateAddVerifyExtractRoundTrip) {
  MakeCatalogue();
  // image1 goes in as Intel HEX at 0x08000000 and image2 as raw bytes, so both input forms are
  // covered; the extract below must give image1 back as plain bytes.
  const Bytes image1 = Pattern(24 * 1024, 1);
  const Bytes image2 = Pattern(4 * 1024, 2);
  {
    std::ofstream hex(dir / "image1.hex", std::ios::binary);
    hex << WriteIntelHex(image1, 0x08000000);
  }
  WriteBytes(dir / "image2.bin", image2);
  WriteBytes(dir / "other.bin", Pattern(100, 3));

  const std::vector<std::string> release = {"add-release",
                                            "--db",
                                            db,
                                            "--family",
                                            "AIRPLANE_ESC_HV",
                                            "--controller",
                                            "EMU-60A",
                                            "--label",
                                            "HV-2.0",
                                            "--version",
                                            "2.0.0",
                                            "--image1",
                                            (dir / "image1.hex").string(),
                                            "--image2",
                                            (dir / "image2.bin").string(),
                                            "--key",
                                            "7"};
  ASSERT_EQ(Tool(release).status, 0);
  // A second release under the same label would show twice in the list: refused.
  EXPECT_EQ(
      Tool({"add-release", "--db", db, "--family", "AIRPLANE_ESC_HV", "--controller", "EMU-60A",
            "--label", "HV-2.0", "--version", "1.9.9", "--image1", (dir / "other.bin").string(),
            "--image2", (dir / "other.bin").string(), "--key", "3"})
          .status,
      1);
  // A release of the first generation and a hidden interim release.
  ASSERT_EQ(
      Tool({"add-release", "--db", db, "--family", "AIRPLANE_ESC_HV", "--controller", "EMU-60A",
            "--label", "HV-1.0", "--version", "1.0", "--image1", (dir / "other.bin").string(),
            "--image2", (dir / "other.bin").string(), "--key", "3"})
          .status,
      0);
  // Added without --key; verify below lists it under 8, and the '@' in its label keeps it off the
  // program's list.
  ASSERT_EQ(Tool({"add-release", "--db", db, "--family", "AIRPLANE_ESC_HV", "--controller",
                  "EMU-60A", "--label", "HV-1.5@", "--version", "1.5", "--image1",
                  (dir / "other.bin").string(), "--image2", (dir / "image2.bin").string()})
                .status,
            0);
  // The first command again: status 1 is a refusal of a well-formed command, unlike 2 for wrong
  // use.
  EXPECT_EQ(Tool(release).status, 1) << "key 7 is taken";

  const ToolRun verify = Tool({"verify", "--db", db});
  EXPECT_EQ(verify.status, 0);
  // Each line is key, controller, family, label and result, tab separated, ordered by key: 3, 7,
  // 8, though the releases were added as 7, 3, 8.
  EXPECT_EQ(verify.out,
            "3\tEMU-60A\tAIRPLANE_ESC_HV\tHV-1.0\tOK\n"
            "7\tEMU-60A\tAIRPLANE_ESC_HV\tHV-2.0\tOK\n"
            "8\tEMU-60A\tAIRPLANE_ESC_HV\tHV-1.5@\tOK\n");

  const ToolRun extract =
      Tool({"extract", "--db", db, "--controller", "EMU-60A", "--family", "AIRPLANE_ESC_HV",
            "--label", "HV-2.0", "--out", (dir / "out").string()});
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(ReadBytes(dir / "out" / "image1.bin"), image1);
  EXPECT_EQ(ReadBytes(dir / "out" / "image2.bin"), image2);

  // An unknown label fails without making the output folder.
  const ToolRun missing =
      Tool({"extract", "--db", db, "--controller", "EMU-60A", "--family", "AIRPLANE_ESC_HV",
            "--label", "HV-9", "--out", (dir / "x").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Program not found.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  // A missing catalogue is reported, and extract does not create it.
  const ToolRun noFile = Tool({"extract", "--db", (dir / "none.db3").string(), "--controller", "C",
                               "--family", "F", "--label", "L", "--out", (dir / "x").string()});
  EXPECT_EQ(noFile.status, 1);
  EXPECT_EQ(noFile.out, "Open Database Fail.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db3"));

  // The tool's catalogue is what the program reads: the version line and the visible list.
  SessionState state;
  testing::FakeScreen screen;
  LanguageTexts texts;
  // The program's own reading of the catalogue: the caption carries the version set by create, and
  // the list holds HV-2.0 and HV-1.0, with the '@' release left out.
  CheckDatabase(state, screen, texts, dir.string() + "/");
  EXPECT_EQ(screen.versionCaption, "Korvane  Vestrel Version2026.1");
  state.ControllerName = "EMU-60A";
  LoadSoftwareList(state, screen);
  EXPECT_EQ(screen.software, (std::vector<std::string>{"HV-2.0", "HV-1.0"}));
}

TEST_F(CatalogueTool, VerifyNamesDamagedReleases) {
  MakeCatalogue();
  {
    // The writer is used directly to store damaged entries the tool would not make; its block ends
    // before the tool runs.
    CatalogueWriter writer;
    ASSERT_EQ(writer.Open(db), "");
    // badDigest replaces the stored first digest, so image1 no longer matches it and verify
    // reports Hash1 Error.
    EncodeOptions badDigest;
    badDigest.digest1 = "00000000000000000000000000000000";
    ASSERT_EQ(writer.AddRelease("AIRPLANE_ESC_HV", "EMU-60A", "BAD-1", "1", Pattern(10, 1),
                                Pattern(10, 2), 4, badDigest),
              "");
    ASSERT_EQ(writer.AddRelease("AIRPLANE_ESC_HV", "EMU-60A", "GOOD-1", "1", Pattern(10, 1),
                                Pattern(10, 2), 5),
              "");
    // A 10-byte package under key 6, which verify reports as File Error.
    ASSERT_EQ(writer.AddReleasePackage("AIRPLANE_ESC_HV", "EMU-60A", "SHORT", "1", Bytes(10, 1), 6),
              "");
  }
  const ToolRun verify = Tool({"verify", "--db", db});
  // Status 1 when any entry fails, yet every entry is still listed.
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(verify.out,
            "4\tEMU-60A\tAIRPLANE_ESC_HV\tBAD-1\tHash1 Error.\n"
            "5\tEMU-60A\tAIRPLANE_ESC_HV\tGOOD-1\tOK\n"
            "6\tEMU-60A\tAIRPLANE_ESC_HV\tSHORT\tFile Error.\n");
  const ToolRun extract =
      Tool({"extract", "--db", db, "--controller", "EMU-60A", "--family", "AIRPLANE_ESC_HV",
            "--label", "BAD-1", "--out", (dir / "o").string()});
  // Extract refuses the damaged release with the same message verify gave.
  EXPECT_EQ(extract.status, 1);
  EXPECT_EQ(extract.out, "Hash1 Error.\n");
}

TEST_F(CatalogueTool, RefusesWrongUse) {
  // Exit codes: 0 for help, 2 for wrong use (no command, an unknown one, a missing or unknown
  // option, an option without its value), and 1 when a correct command fails.
  EXPECT_EQ(Tool({"--help"}).status, 0);
  EXPECT_NE(Tool({"--help"}).out.find("add-release"), std::string::npos);
  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_EQ(Tool({"frobnicate"}).status, 2);
  EXPECT_EQ(Tool({"create"}).status, 2);
  EXPECT_EQ(Tool({"create", "--db"}).status, 2);
  EXPECT_EQ(Tool({"create", "--db", db, "--colour", "red"}).status, 2);
  // Reading a missing catalogue fails without creating it.
  EXPECT_EQ(Tool({"list", "--db", db}).status, 1) << "no such file";
  EXPECT_FALSE(std::filesystem::exists(db));

  MakeCatalogue();
  EXPECT_EQ(Tool({"create", "--db", db}).status, 1) << "an existing file is never replaced";
  EXPECT_EQ(Tool({"add-family", "--db", db, "--title", "AIRPLANE_ESC_HV"}).status, 1);
  EXPECT_EQ(Tool({"add-controller", "--db", db, "--family", "NOPE", "--name", "X"}).status, 1);
  WriteBytes(dir / "img.bin", Pattern(8, 1));
  const std::string img = (dir / "img.bin").string();
  auto addRelease = [&](const std::string& version, const std::string& key,
                        const std::string& image) {
    return Tool({"add-release", "--db", db, "--family", "AIRPLANE_ESC_HV", "--controller",
                 "EMU-60A", "--label", "L", "--version", version, "--image1", image, "--image2",
                 img, "--key", key})
        .status;
  };
  // A key that is not a number is wrong use, 2; the other refusals below are 1.
  EXPECT_EQ(addRelease("1", "x1", img), 2);
  EXPECT_EQ(addRelease(std::string(40, 'v'), "1", img), 1) << "version too long for the key";
  // Three bytes that start like a record but cannot parse.
  WriteBytes(dir / "bad.hex", {':', '0', '0'});
  EXPECT_EQ(addRelease("1", "1", (dir / "bad.hex").string()), 1);
  EXPECT_EQ(addRelease("1", "1", (dir / "missing.bin").string()), 1);
  // Each refused add-release left the catalogue without releases, so verify prints nothing.
  EXPECT_EQ(Tool({"verify", "--db", db}).out, "") << "nothing was added";

  const ToolRun list = Tool({"list", "--db", db});
  EXPECT_EQ(list.status, 0);
  // list prints the database version, then each family and controller with its number, tab
  // separated.
  EXPECT_EQ(list.out,
            "dbversion\t2026.1\n"
            "family\t1\tAIRPLANE_ESC_HV\n"
            "controller\t1\tEMU-60A\tAIRPLANE_ESC_HV\n");

  // A text file is neither listed nor verified.
  std::ofstream(dir / "text.db3") << "not a database";
  EXPECT_EQ(Tool({"list", "--db", (dir / "text.db3").string()}).status, 1);
  EXPECT_EQ(Tool({"verify", "--db", (dir / "text.db3").string()}).status, 1);
}

}  // namespace
}  // namespace vestrel::authoring
