/*
 * Tests IniFile's parsing and loading. Parse turns text into sections, which are read back through
 * ReadString, ReadInteger and HasSection; each read takes a default for anything missing. Load
 * reads a path and, through an optional IniLoad pointer, reports why nothing was read. Section and
 * key names compare without case, and values are trimmed. A repeated key keeps its first value,
 * while repeated sections merge. Load reads only regular files within kIniFileSizeLimit, following
 * symbolic links to reach them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/IniFile.h"
#include "tests/support/Fixtures.h"

using vestrel::IniFile;
using vestrel::IniLoad;
using vestrel::kIniFileSizeLimit;

// A key that is present with an empty value gives "", not the default; only an absent key or
// section falls back.
TEST(IniFile, NamesIgnoreCaseValuesAreTrimmedAndMissingGivesDefault) {
  // CRLF line ends are accepted, and the trailing space in "1 " is trimmed away.
  const IniFile ini = IniFile::Parse(
      "; comment\r\n[Set]\r\nLang_Select = 1 \r\n[english]\r\ntitle=  My Tool  \r\nempty=\r\n");
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"english", "title", "My Tool"}, {"ENGLISH", "TITLE", "My Tool"}, {"english", "empty", ""},
      {"english", "missing", "dflt"},  {"chinese", "title", "dflt"},    {"set", "lang_select", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
}

TEST(IniFile, IntegersReadOnlyWhenTheWholeValueIsANumber) {
  const IniFile ini =
      IniFile::Parse("[s]\na=12\nb= -3 \nc=abc\nd=12abc\ne=\nf=99999999999\ng=+7\n");
  EXPECT_EQ(ini.ReadInteger("s", "a", 2), 12);
  EXPECT_EQ(ini.ReadInteger("s", "b", 2), -3);
  EXPECT_EQ(ini.ReadInteger("s", "c", 2), 2);
  // A number followed by other characters is rejected whole, not read as its leading 12.
  EXPECT_EQ(ini.ReadInteger("s", "d", 2), 2);
  EXPECT_EQ(ini.ReadInteger("s", "e", 2), 2);
  // A value past the integer's range gives the default rather than a wrapped number.
  EXPECT_EQ(ini.ReadInteger("s", "f", 2), 2);
  EXPECT_EQ(ini.ReadInteger("s", "g", 2), 7);
  EXPECT_EQ(ini.ReadInteger("s", "zz", 2), 2);
}

TEST(IniFile, FirstOfDuplicateKeysCountsAndSectionsMerge) {
  // [A] merges into [a]: k=4 loses to the first k=1, while j=5 is added.
  const IniFile ini = IniFile::Parse("[a]\nk=1\nk=2\n[b]\nx=3\n[A]\nk=4\nj=5\n");
  EXPECT_EQ(ini.ReadString("a", "k", ""), "1");
  EXPECT_EQ(ini.ReadString("a", "j", ""), "5");
}

TEST(IniFile, JunkAndMissingFilesReadAsEmpty) {
  std::string junk;
  // Because 131 is odd, every 256 consecutive i give each byte value once, so the 4096 bytes hold
  // each value 16 times.
  for (int i = 0; i < 4096; ++i)
    junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  const IniFile ini = IniFile::Parse(junk);
  EXPECT_EQ(ini.ReadString("english", "title", "d"), "d");
  EXPECT_TRUE(IniFile::Load("/nonexistent/dir/lang.ini").Empty());
  const IniFile noSection = IniFile::Parse("title=x\n");
  // A key before any section header cannot be reached, even with an empty section name.
  EXPECT_EQ(noSection.ReadString("", "title", "d"), "d");
}

// A UTF-8 byte order mark (as some editors write it) is not part of the first section's header.
TEST(IniFile, AByteOrderMarkDoesNotHideTheFirstSection) {
  for (const std::string& text : {std::string("\xEF\xBB\xBF[rules]\nbatch=2\n"),
                                  std::string("\xEF\xBB\xBF\r\n[rules]\r\nbatch=2\r\n"),
                                  std::string("\xEF\xBB\xBF  [rules]\nbatch=2\n")}) {
    const IniFile ini = IniFile::Parse(text);
    EXPECT_TRUE(ini.HasSection("rules")) << text;
    EXPECT_EQ(ini.ReadInteger("rules", "batch", 0), 2) << text;
  }
  // Only at the very start: elsewhere the bytes belong to the text.
  const IniFile inside = IniFile::Parse("[a]\nk=\xEF\xBB\xBFv\n");
  EXPECT_EQ(inside.ReadString("a", "k", ""), "\xEF\xBB\xBFv");
}

TEST(IniFile, LoadSaysWhyAFileWasNotRead) {
  const vestrel::testing::TempFolder scratch{"vestrel-ini"};
  const std::string dir = scratch.path.string();
  const std::string file = dir + "/rules.ini";
  const std::string fifo = dir + "/fifo.ini";
  const std::string big = dir + "/big.ini";
  {
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF[s]\nk=v\n";
    // The file is 8 bytes over kIniFileSizeLimit, so Load refuses it even though its first lines
    // would parse.
    std::ofstream(big, std::ios::binary) << "[s]\nk=v\n" << std::string(kIniFileSizeLimit, ';');
  }
  // Reading a FIFO would block with no writer, so Load must reject it without opening it for
  // reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    IniLoad status;
    bool read;
  };
  // A missing parent folder also reports Missing, and a folder reports NotAFile.
  for (const Case& c :
       {Case{file, IniLoad::Read, true}, Case{dir + "/none.ini", IniLoad::Missing, false},
        Case{dir + "/none/x.ini", IniLoad::Missing, false}, Case{dir, IniLoad::NotAFile, false},
        Case{fifo, IniLoad::NotAFile, false}, Case{"/dev/zero", IniLoad::NotAFile, false},
        Case{big, IniLoad::TooLarge, false}}) {
    // Presetting Read makes a Load that leaves the status untouched fail every case that expects
    // another status.
    IniLoad status = IniLoad::Read;
    const IniFile ini = IniFile::Load(c.path, &status);
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(ini.ReadString("s", "k", ""), c.read ? "v" : "") << c.path;
  }
}

TEST(IniFile, LoadFollowsALinkToARegularFileOnly) {
  // An installed tool's version_control.ini is a link to the configuration in /etc.
  namespace fs = std::filesystem;
  const vestrel::testing::TempFolder scratch{"vestrel-ini-link"};
  const fs::path& dir = scratch.path;
  fs::create_directories(dir / "etc");
  fs::create_directories(dir / "lib");
  std::ofstream(dir / "etc" / "rules.ini") << "[AIRPLANE EMU-40A]\nbatch=2\n";
  ASSERT_EQ(mkfifo((dir / "etc" / "pipe.ini").c_str(), 0600), 0);
  struct Case {
    const char* link;
    fs::path target;
    const char* batch;  // what Load reads through the link
  } cases[] = {
      {"absolute.ini", dir / "etc" / "rules.ini", "2"},
      {"relative.ini", fs::path("..") / "etc" / "rules.ini", "2"},
      {"dangling.ini", dir / "etc" / "gone.ini", "none"},
      // A pipe behind a link would block the reader for good, as a pipe in place of the file.
      {"pipe.ini", dir / "etc" / "pipe.ini", "none"},
      {"folder.ini", dir / "etc", "none"},
  };
  for (const Case& c : cases) {
    // The relative target resolves against lib, the link's own folder, so ../etc/rules.ini reaches
    // etc.
    fs::create_symlink(c.target, dir / "lib" / c.link);
    EXPECT_EQ(IniFile::Load((dir / "lib" / c.link).string())
                  .ReadString("AIRPLANE EMU-40A", "batch", "none"),
              c.batch)
        << c.link;
  }
}
