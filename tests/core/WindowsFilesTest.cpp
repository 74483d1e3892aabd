// The file calls of the Windows build: names in UTF-8 that Windows reads right (a folder named
// 用户), bytes kept as they are (no text mode), the whole-file save with its refusals, and the
// user's folders under %LOCALAPPDATA%.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QtGlobal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/DataFiles.h"
#include "core/IniFile.h"
#include "core/SaveFile.h"
#include "core/platform/Files.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

// A path from UTF-8 bytes, as the tool's own strings hold it; written independently of the code
// under test.
fs::path U8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::string> ReadBack(const std::string& utf8Path) {
  std::ifstream in(U8(utf8Path), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EnvironmentValue {
 public:
  EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name).toStdString();
    Set(value);
  }
  ~EnvironmentValue() { Set(old_); }
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value)
      qputenv(name_, QByteArray::fromStdString(*value));
    else
      qunsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Every byte survives the round trip: line ends of both kinds, a Ctrl-Z (the end of a file in
// text mode), a NUL and bytes above 127.
const std::string kAwkwardBytes = std::string(
    "a\r\nb\nc\x1a"
    "d\0e\xff\xfe",
    12);

class WindowsFilesTest : public ::testing::Test {
 protected:
  TempFolder temp{"vestrel-windows-files"};
  // A folder whose name Windows must get as Unicode, not as the bytes of a legacy code page.
  std::string chinese = Utf8(temp.path) + "/用户";

  void SetUp() override { ASSERT_EQ(platform::MakeUserFolder(chinese), 0); }
};

TEST_F(WindowsFilesTest, SaveWritesAndReplacesWholeFilesUnderUnicodeNames) {
  const std::string target = chinese + "/设置 1.ini";
  struct Step {
    const char* what;
    std::string bytes;
  };
  for (const Step& step : {Step{"a new file", kAwkwardBytes}, Step{"replacing it", "short"},
                           Step{"replacing it with nothing", ""}}) {
    SCOPED_TRACE(step.what);
    const SaveResult saved = SaveFileWhole(target, step.bytes);
    ASSERT_TRUE(saved.ok()) << static_cast<int>(saved.error) << " errno " << saved.errnum;
    EXPECT_EQ(ReadBack(target), step.bytes);
    // Nothing else is left beside it: the temporary file took the target's name.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(U8(chinese))) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1);
  }
}

TEST_F(WindowsFilesTest, SaveRefusesWhatIsNotAFileAndKeepsWhatWasThere) {
  ASSERT_TRUE(SaveFileWhole(chinese + "/kept.ini", "old").ok());
  ASSERT_EQ(platform::MakeUserFolder(chinese + "/a folder"), 0);
  struct Case {
    const char* what;
    std::string path;
    SaveError error;
    int errnum;
  };
  for (const Case& c : {
           Case{"a folder", chinese + "/a folder", SaveError::NotAFile, 0},
           Case{"the null device", "NUL", SaveError::NotAFile, 0},
           Case{"a device in a folder", chinese + "/COM1", SaveError::NotAFile, 0},
           Case{"a missing folder", chinese + "/missing/x.ini", SaveError::Failed, ENOENT},
           Case{"an empty name", "", SaveError::Failed, ENOENT},
       }) {
    SCOPED_TRACE(c.what);
    const SaveResult saved = SaveFileWhole(c.path, "new");
    EXPECT_EQ(saved.error, c.error);
    if (c.errnum != 0) {
      EXPECT_EQ(saved.errnum, c.errnum);
    }
  }
  EXPECT_EQ(ReadBack(chinese + "/kept.ini"), "old");
}

TEST_F(WindowsFilesTest, ReadsBytesAsTheyAreUnderUnicodeNames) {
  const std::string path = chinese + "/lang.ini";
  ASSERT_TRUE(SaveFileWhole(path, "[set]\r\nlang_select=1\r\n[chinese]\r\nx=用户\r\n").ok());
  IniLoad status = IniLoad::Missing;
  const IniFile ini = IniFile::Load(path, &status);
  EXPECT_EQ(status, IniLoad::Read);
  EXPECT_EQ(ini.ReadInteger("set", "lang_select", 2), 1);
  EXPECT_EQ(ini.ReadString("chinese", "x", ""), "用户");

  // No text mode: a read returns every byte, Ctrl-Z and carriage returns included.
  ASSERT_TRUE(SaveFileWhole(path, kAwkwardBytes).ok());
  const int fd = platform::OpenForReading(path);
  ASSERT_GE(fd, 0);
  std::string got(64, '\0');
  const int n = ::read(fd, got.data(), static_cast<unsigned>(got.size()));
  ::close(fd);
  ASSERT_GE(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, kAwkwardBytes);

  EXPECT_EQ(platform::OpenForReading(chinese + "/missing.ini"), -1);
  EXPECT_EQ(platform::MakeUserFolder(chinese), EEXIST);
}

TEST(WindowsUserFolders, LiveUnderLocalAppData) {
  struct Case {
    const char* what;
    std::optional<std::string> localAppData, profile, xdgState;
    std::string data, state;
  };
  const Case cases[] = {
      {"the usual", "C:\\Users\\ada\\AppData\\Local", std::nullopt, std::nullopt,
       "C:/Users/ada/AppData/Local/vestrel/", "C:/Users/ada/AppData/Local/vestrel/state/"},
      {"a Chinese user name", "C:\\Users\\用户\\AppData\\Local", std::nullopt, std::nullopt,
       "C:/Users/用户/AppData/Local/vestrel/", "C:/Users/用户/AppData/Local/vestrel/state/"},
      {"no LOCALAPPDATA: the profile's", std::nullopt, "D:\\home\\ada", std::nullopt,
       "D:/home/ada/AppData/Local/vestrel/", "D:/home/ada/AppData/Local/vestrel/state/"},
      {"a relative LOCALAPPDATA is no folder", "AppData", "D:\\home\\ada", std::nullopt,
       "D:/home/ada/AppData/Local/vestrel/", "D:/home/ada/AppData/Local/vestrel/state/"},
      {"an absolute XDG_STATE_HOME still wins", "C:\\L", std::nullopt, "E:\\state", "C:/L/vestrel/",
       "E:/state/vestrel/"},
      {"nothing to go by", std::nullopt, std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvironmentValue local("LOCALAPPDATA", c.localAppData);
    const EnvironmentValue profile("USERPROFILE", c.profile);
    const EnvironmentValue xdgState("XDG_STATE_HOME", c.xdgState);
    const EnvironmentValue xdgData("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(UserDataFolder(), c.data);
    EXPECT_EQ(UserStateFolder(), c.state);
  }
}

// Qt's legacy decoders need ICU, which the Windows build has not: texts of the older tools in
// their code pages still read right.
TEST(WindowsLegacyTexts, DecodeInTheCodePageOfTheirLanguage) {
  struct Case {
    std::string bytes, section;
    QString text;
  };
  for (const Case& c : {
           Case{"\xD3\xC3\xBB\xA7", "chinese", QString::fromUtf8("用户")},
           Case{"caf\xE9 \x80", "english", QString::fromUtf8("café €")},
           Case{"用户", "english", QString::fromUtf8("用户")},  // valid UTF-8 stays UTF-8
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DecodeText(c.bytes, c.section), c.text);
  }
}

TEST(WindowsUserFolders, UserTagIsTheSecurityIdentifier) {
  const std::string tag = platform::UserTag();
  EXPECT_EQ(tag.rfind("S-1-", 0), 0u) << tag;
  EXPECT_EQ(tag, platform::UserTag());
}

}  // namespace
}  // namespace vestrel::testing
