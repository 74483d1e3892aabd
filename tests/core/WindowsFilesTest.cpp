// The file calls of the Windows build: names in UTF-8 that Windows reads right (a folder named
// 用户), bytes kept as they are (no text mode), the whole-file save with its refusals, and the
// user's folders under %LOCALAPPDATA%.
#include <gtest/gtest.h>

#include <unistd.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/DataFiles.h"
#include "core/IniFile.h"
#include "core/PrivateFolder.h"
#include "core/SaveFile.h"
#include "core/Texts.h"
#include "core/platform/Files.h"
#include "core/platform/Folders.h"
#include "core/platform/WinText.h"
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

// Gives `path` the access list `sddl` ("D:P(...)"), as another program or an administrator could.
void SetAccess(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      platform::Widen(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  std::wstring wide = platform::Widen(path);
  EXPECT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(descriptor);
}

// A symbolic link at `link` to `target`; false where none can be made: Windows without developer
// mode lets only administrators make one, and Wine 8's CreateSymbolicLinkW says it made one and
// makes nothing (Wine shows the system's own links as what they name, so no link is seen there).
bool MakeLink(const std::string& link, const std::string& target, bool folder) {
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const std::wstring wide = platform::Widen(link);
  return CreateSymbolicLinkW(wide.c_str(), platform::Widen(target).c_str(), flags) != 0 &&
         GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

constexpr char kNoLinks[] =
    "this system makes no symbolic links for this user (under Wine 8: "
    "CreateSymbolicLinkW makes none)";

TEST_F(WindowsFilesTest, PrivateFoldersAreTheUsersAloneAndNeverALink) {
  const std::string user = platform::UserTag();
  const std::string mine = chinese + "/mine";
  ASSERT_EQ(platform::MakeUserFolder(mine), 0);
  EXPECT_EQ(platform::LookAtFolder(mine).state, platform::FolderState::Private);

  struct Case {
    const char* what;
    std::string sddl;
    platform::FolderState state;
    bool othersMayWrite;
  };
  for (const Case& c : {
           Case{"the user, the system and the administrators",
                "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                platform::FolderState::Private, false},
           Case{"everyone may read", "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FRFX;;;WD)",
                platform::FolderState::Open, false},
           Case{"everyone may change it", "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FRFW;;;WD)",
                platform::FolderState::Open, true},
           Case{"only what is made inside is handed to others",
                "D:P(A;OICI;FA;;;" + user + ")(A;OICIIO;FA;;;WD)", platform::FolderState::Private,
                false},
       }) {
    SCOPED_TRACE(c.what);
    SetAccess(mine, c.sddl);
    const platform::FolderLook look = platform::LookAtFolder(mine);
    EXPECT_EQ(look.state, c.state);
    EXPECT_EQ(look.othersMayWrite, c.othersMayWrite);
  }

  // The check the state folder goes through: open to others, it is refused; closed again, it is
  // used; a missing one is made, for the user alone.
  const LanguageTexts texts;
  SetAccess(mine, "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;WD)");
  const FolderCheck open = CheckPrivateFolder(mine, texts);
  EXPECT_FALSE(open.usable);
  EXPECT_NE(open.problem.find(mine), std::string::npos) << open.problem;
  // It says how to close it the way Windows does, not with a command of other systems.
  EXPECT_NE(open.problem.find("Security"), std::string::npos) << open.problem;
  EXPECT_EQ(open.problem.find("chmod"), std::string::npos) << open.problem;
  ASSERT_TRUE(platform::CloseFolderToOthers(mine));
  EXPECT_TRUE(CheckPrivateFolder(mine, texts).usable);
  EXPECT_TRUE(CheckPrivateFolder(chinese + "/new/state/", texts).usable);
  EXPECT_EQ(platform::LookAtFolder(chinese + "/new/state").state, platform::FolderState::Private);

  EXPECT_EQ(platform::LookAtFolder(chinese + "/absent").state, platform::FolderState::Missing);
  ASSERT_TRUE(SaveFileWhole(chinese + "/file", "x").ok());
  EXPECT_EQ(platform::LookAtFolder(chinese + "/file").state, platform::FolderState::NotFolder);
  EXPECT_EQ(platform::LookAtPath(chinese + "/file"), platform::PathKind::File);
  EXPECT_EQ(platform::LookAtPath(chinese + "/absent"), platform::PathKind::None);

  if (!MakeLink(chinese + "/link", mine, true)) GTEST_SKIP() << kNoLinks;
  EXPECT_EQ(platform::LookAtFolder(chinese + "/link").state, platform::FolderState::Link);
  EXPECT_EQ(platform::LookAtPath(chinese + "/link"), platform::PathKind::Link);
  EXPECT_FALSE(CheckPrivateFolder(chinese + "/link", texts).usable);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(U8(folder)))
    names.push_back(Utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WindowsFilesTest, PruningKeepsTheNewestOfItsNamesAndNeverGoesThroughALink) {
  const auto isLog = [](const std::string& name) { return name.rfind("vestrel-", 0) == 0; };
  const std::string logs = chinese + "/logs";
  ASSERT_EQ(platform::MakeUserFolder(logs), 0);
  for (const char* name :
       {"vestrel-1.log", "vestrel-2.log", "vestrel-3.log", "vestrel-4.log", "other.txt"})
    ASSERT_TRUE(SaveFileWhole(logs + "/" + name, name).ok());
  platform::KeepNewestFiles(logs, isLog, 2);
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"other.txt", "vestrel-3.log", "vestrel-4.log"}));

  // A folder others may write to is left as it is.
  SetAccess(logs, "D:P(A;OICI;FA;;;" + platform::UserTag() + ")(A;OICI;FA;;;WD)");
  platform::KeepNewestFiles(logs, isLog, 1);
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"other.txt", "vestrel-3.log", "vestrel-4.log"}));
  ASSERT_TRUE(platform::CloseFolderToOthers(logs));

  // A link named like the oldest log, and a save to a link's name: what the link names is
  // neither removed nor written.
  const std::string elsewhere = chinese + "/elsewhere.log";
  ASSERT_TRUE(SaveFileWhole(elsewhere, "someone else's").ok());
  if (!MakeLink(logs + "/vestrel-0.log", elsewhere, false)) GTEST_SKIP() << kNoLinks;
  EXPECT_EQ(SaveFileWhole(logs + "/vestrel-0.log", "new").error, SaveError::Link);
  platform::KeepNewestFiles(logs, isLog, 1);
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"other.txt", "vestrel-0.log", "vestrel-4.log"}));
  EXPECT_EQ(ReadBack(elsewhere), "someone else's");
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
