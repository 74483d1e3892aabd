// Saving a file whole: a save that did not reach the disk says so and leaves the old file as it
// was; special files are never replaced.
#include "core/SaveFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/DiagnosticLog.h"
#include "tests/support/Fixtures.h"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

struct Folder : testing::TempFolder {
  Folder() : TempFolder("vestrel-save") {}
  size_t Count() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), {}));
  }
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A full disk without root: the process may not write past `bytes` in any file, and a write
// beyond it fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST(SaveFile, ANewFileAndAReplacedOneHoldExactlyTheBytesAndKeepTheirMode) {
  Folder folder;
  const std::string path = folder.File("settings.ini");
  const std::string bytes = std::string("first\0line\n", 11) + std::string(100000, 'x');
  ASSERT_TRUE(SaveFileWhole(path, bytes).ok());
  EXPECT_EQ(Read(path), bytes);

  chmod(path.c_str(), 0640);
  ASSERT_TRUE(SaveFileWhole(path, "second").ok());
  EXPECT_EQ(Read(path), "second");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Never through a link: it could point at any file of the user's (or at one of another's).
  const std::string link = folder.File("link.ini");
  fs::create_symlink(path, link);
  const SaveResult throughLink = SaveFileWhole(link, "third");
  EXPECT_EQ(throughLink.error, SaveError::Link);
  EXPECT_NE(SaveErrorText(throughLink, {}).find("symbolic link"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(path), "second");
  EXPECT_EQ(folder.Count(), 2u) << "no temporary file is left behind";
}

TEST(SaveFile, ASaveThatFindsNoRoomSaysSoAndKeepsTheOldFile) {
  Folder folder;
  const std::string path = folder.File("diagnostics.log");
  Write(path, "the old log\n");
  const LanguageTexts texts;
  for (const size_t size : {size_t{4096}, size_t{1} << 20}) {
    SaveResult result;
    {
      const FileSizeLimit full(1000);
      result = SaveFileWhole(path, std::string(size, 'n'));
    }
    EXPECT_EQ(result.error, SaveError::NoSpace) << size;
    EXPECT_EQ(SaveErrorText(result, texts),
              "there is no room left on the disk; the file was left as it was.");
    EXPECT_EQ(Read(path), "the old log\n") << size;
    EXPECT_EQ(folder.Count(), 1u) << "no temporary file is left behind";
  }
}

TEST(SaveFile, DevicesPipesAndFoldersAreRefusedNotReplaced) {
  Folder folder;
  const std::string pipe = folder.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string dir = folder.File("dir");
  fs::create_directory(dir);
  const std::string linkToNull = folder.File("null-link");
  fs::create_symlink("/dev/null", linkToNull);
  EXPECT_EQ(SaveFileWhole(linkToNull, "bytes").error, SaveError::Link);
  for (const std::string& path : {std::string("/dev/null"), pipe, dir}) {
    const SaveResult result = SaveFileWhole(path, "bytes");
    EXPECT_EQ(result.error, SaveError::NotAFile) << path;
    EXPECT_FALSE(SaveErrorText(result, {}).empty());
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(linkToNull));
  EXPECT_EQ(folder.Count(), 3u);

  // A folder that does not exist: an error with the system's reason.
  const SaveResult missing = SaveFileWhole(folder.File("none/file"), "bytes");
  EXPECT_EQ(missing.error, SaveError::Failed);
  EXPECT_NE(SaveErrorText(missing, {}).find("the file was left as it was"), std::string::npos);
}

TEST(SaveFile, TheDiagnosticLogSavesThroughIt) {
  Folder folder;
  const std::string path = folder.File("log");
  Write(path, "old");
  DiagnosticLog log;
  log.Event(std::string(5000, 'e'));
  {
    const FileSizeLimit full(100);
    EXPECT_FALSE(log.Save(path));
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_TRUE(log.Save(path));
  EXPECT_EQ(Read(path), log.Format());
}

}  // namespace
}  // namespace vestrel
