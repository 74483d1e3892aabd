// The folders that hold what the tool keeps for the user are used only when they are the user's
// own: a real folder, owned by the user, closed to everyone else. Anything another user could
// have planted is refused with a reason, and never changed.
#include "core/PrivateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Environment.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

mode_t Mode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateFolder, OnlyAFolderOfTheUsersOwnClosedToOthersIsUsed) {
  const TempFolder root;
  const fs::path own = root.path / "own";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path open = root.path / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path link = root.path / "link";
  fs::create_directory_symlink(own, link);
  const fs::path file = root.path / "file";
  std::ofstream(file) << "not a folder";
  const fs::path others = root.path / "others";
  fs::create_directory(others);
  fs::permissions(others, fs::perms::owner_all, fs::perm_options::replace);
  const bool chowned = ::chown(others.c_str(), kOtherUser, kOtherUser) == 0;

  struct Case {
    fs::path folder;
    bool usable;
    const char* reason;  // a part of the reason given
  } cases[] = {
      {own, true, ""},
      {own.string() + "/", true, ""},
      {root.path / "made/on/the/way", true, ""},
      {open, false, "chmod 700"},
      {link, false, "symbolic link"},
      {file, false, "is not a folder"},
      {file / "below", false, "cannot be used"},
      {"relative/folder", false, "cannot be told"},
  };
  for (const Case& c : cases) {
    const FolderCheck check = CheckPrivateFolder(c.folder.string(), LanguageTexts{});
    EXPECT_EQ(check.usable, c.usable) << c.folder;
    EXPECT_EQ(check.problem.empty(), c.usable) << c.folder;
    EXPECT_NE(check.problem.find(c.reason), std::string::npos) << c.folder << ": " << check.problem;
  }
  // Folders it made are the user's alone; folders it refused are left as they were.
  for (const char* made : {"made", "made/on", "made/on/the", "made/on/the/way"})
    EXPECT_EQ(Mode(root.path / made), 0700u) << made;
  EXPECT_EQ(Mode(open), 0741u);
  EXPECT_TRUE(fs::is_symlink(link));

  if (!chowned) GTEST_SKIP() << "another user's folder needs root to make";
  const FolderCheck foreign = CheckPrivateFolder(others.string(), LanguageTexts{});
  EXPECT_FALSE(foreign.usable);
  EXPECT_NE(foreign.problem.find("belongs to another user"), std::string::npos);
}

TEST(PrivateFolder, TheReasonIsInTheUsersLanguage) {
  const TempFolder root;
  const fs::path link = root.path / "link";
  fs::create_directory_symlink(root.path, link);
  LanguageTexts chinese;
  chinese.LangIni = IniFile::Parse("[chinese]\nfolder_link=%1 链接\n");
  chinese.LangSection = "chinese";
  EXPECT_EQ(CheckPrivateFolder(link.string(), chinese).problem, link.string() + " 链接");
}

// Without a private runtime folder the locks go to the user's own folder in the temporary
// folder, whose name another user can take first: that name is passed over, not used.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(temp.path, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  }
  std::string Named(int i) const {
    return temp.path.string() + "/vestrel-" + std::to_string(::geteuid()) +
           (i == 0 ? "" : "-" + std::to_string(i));
  }

  TempFolder temp;

 private:
  const EnvironmentValue runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  const EnvironmentValue tmpdir_{"TMPDIR", temp.path.string()};
};

TEST_F(RuntimeFolderTest, APrivateRuntimeFolderIsUsedAsItIs) {
  const TempFolder runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  EXPECT_EQ(PrivateRuntimeFolder(), runtime.path.string());
  // One others can enter is not private: the temporary folder's own is taken instead.
  fs::permissions(runtime.path, fs::perms::owner_all | fs::perms::others_all,
                  fs::perm_options::replace);
  EXPECT_EQ(PrivateRuntimeFolder(), Named(0));
  EXPECT_EQ(Mode(Named(0)), 0700u);
}

TEST_F(RuntimeFolderTest, NamesAnotherUserOrALinkHoldsArePassedOver) {
  fs::create_directory_symlink(temp.path, Named(0));
  fs::create_directory(Named(1));
  const bool chowned = ::chown(Named(1).c_str(), kOtherUser, kOtherUser) == 0;
  if (!chowned) fs::permissions(Named(1), fs::perms::all, fs::perm_options::replace);
  // Ours but open (an older umask): closed and used.
  const std::string expected = chowned ? Named(2) : Named(1);
  EXPECT_EQ(PrivateRuntimeFolder(), expected);
  EXPECT_EQ(Mode(expected), 0700u);
  EXPECT_TRUE(fs::is_symlink(Named(0)));
  // Every program of the user agrees on it.
  EXPECT_EQ(PrivateRuntimeFolder(), expected);
}

}  // namespace
}  // namespace vestrel::testing
