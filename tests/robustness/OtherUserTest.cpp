// Tests that act as another user (root dropping to "nobody") must reach what they give that user
// wherever the checkout and its temporary folder are: a checkout in root's home often has a
// $TMPDIR there too, which no other user may enter.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/Environment.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for its lifetime and restores the value before.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string(), f = folder.string() + "/";
  return p.rfind(f, 0) == 0;
}

TEST(OtherUser, AScratchFolderForAnotherUserIsReachableEvenWhenTheTemporaryFolderIsPrivate) {
  // $TMPDIR in a folder only its owner may enter, as under root's home.
  const TempFolder closed("vestrel-closed");
  ASSERT_EQ(Mode(closed.path), 0700u);
  const EnvironmentValue tmpdir("TMPDIR", closed.path.string());

  const TempFolder own("vestrel-own");
  EXPECT_TRUE(Inside(own.path, closed.path)) << own.path;
  EXPECT_EQ(Mode(own.path), 0700u);

  const TempFolder shared("vestrel-shared", TempFolder::Reach::OtherUsers);
  EXPECT_FALSE(Inside(shared.path, closed.path)) << shared.path;
  EXPECT_EQ(Mode(shared.path), 0711u);
  for (fs::path at = shared.path.parent_path(); at.has_relative_path(); at = at.parent_path())
    EXPECT_NE(Mode(at) & S_IXOTH, 0u) << at;

  // The other user opens a file the test made readable for it, and cannot list the folder.
  const fs::path file = shared.path / "for-nobody";
  std::ofstream(file) << "reached";
  fs::permissions(file, fs::perms::owner_all | fs::perms::others_read);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text != "reached") _exit(1);
    std::error_code listed;
    fs::directory_iterator(shared.path, listed);
    _exit(listed ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file was not reached, 2: the folder could be listed";
}

}  // namespace
}  // namespace vestrel::testing
