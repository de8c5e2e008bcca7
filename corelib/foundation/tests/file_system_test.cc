/*
 * Exercises the path and folder helpers against the real file system. Tests that create folders or
 * depend on the user's environment run in a fixture that makes a temporary root, points HOME at it
 * and clears the XDG variables, so results depend on what each test sets up and the user's own
 * folders stay untouched. Afterwards the saved environment is put back and the root is deleted.
 * Names that contain the current time cannot be compared exactly, so their shape is checked
 * instead.
 */
#include "corelib/foundation/file_system.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace common_utils {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// True when text is "YYYY-MM-DD-hh-mm-ss" (digits where the letters are).
bool isTimestamp(const std::string& text) {
  const std::string shape = "dddd-dd-dd-dd-dd-dd";
  if (text.size() != shape.size()) {
    return false;
  }
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // The shape holds only 'd' and '-', so a position that is not a digit must be a dash.
    if (shape[i] == 'd' ? !digit : text[i] != '-') {
      return false;
    }
  }
  return true;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  // stat fails on a missing path, which then counts as not a folder. It follows symbolic links, so
  // a link to a folder passes.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A fresh temporary folder that also serves as HOME, with the environment restored afterwards.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // is copied to root_ only afterwards.
    char pattern[] = "/tmp/foundation_fs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    saveEnv("HOME", &home_);
    saveEnv("XDG_DOCUMENTS_DIR", &xdg_documents_);
    saveEnv("XDG_CONFIG_HOME", &xdg_config_);
    setenv("HOME", root_.c_str(), 1);
    // A value inherited from the user's session would take the lookup out of the temporary root.
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    restoreEnv("HOME", home_);
    restoreEnv("XDG_DOCUMENTS_DIR", xdg_documents_);
    restoreEnv("XDG_CONFIG_HOME", xdg_config_);
    std::filesystem::remove_all(root_);
  }

  // The flag keeps an unset variable apart from one set to an empty value, so that restoring does
  // not turn the first into the second.
  struct SavedEnv {
    bool set = false;
    std::string value;
  };
  static void saveEnv(const char* name, SavedEnv* saved) {
    const char* value = getenv(name);
    saved->set = value != nullptr;
    saved->value = value != nullptr ? value : "";
  }
  static void restoreEnv(const char* name, const SavedEnv& saved) {
    if (saved.set) {
      setenv(name, saved.value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::string root_;
  SavedEnv home_;
  SavedEnv xdg_documents_;
  SavedEnv xdg_config_;
};

TEST(CombinePath, JoinsWithOneSeparatorAtTheSeam) {
  struct Case {
    const char* first;
    const char* second;
    const char* expected;
  };
  // A separator is added only when neither side brings one, and none is removed, so "a/" and "/b"
  // keep both. An empty second part adds nothing, not even a separator.
  const Case cases[] = {
      {"a", "b", "a/b"},    {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
      {"a/", "/b", "a//b"}, {"a", "", "a"},     {"a/", "", "a/"},
      {"", "b", "/b"},      {"", "", ""},       {"/home/user", "Documents", "/home/user/Documents"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::combinePath(c.first, c.second), c.expected)
        << "first '" << c.first << "', second '" << c.second << "'";
  }
}

TEST_F(FolderTest, EnsureFolderExistsCreatesAndAcceptsAnExistingFolder) {
  const std::string folder = root_ + "/made";
  EXPECT_EQ(Utils::ensureFolderExists(folder), folder);
  EXPECT_TRUE(isFolder(folder));
  EXPECT_EQ(Utils::ensureFolderExists(folder), folder);
}

TEST_F(FolderTest, EnsureFolderExistsReportsAMissingParentWithTheErrorCode) {
  // Just the last path component is created, so a missing parent fails with ENOENT, which is 2 on
  // Linux.
  EXPECT_THAT(
      [&] {
        Utils::ensureFolderExists(root_ + "/missing/child");
      },
      ThrowsMessage<std::invalid_argument>("Error creating directory, hr=2"));
}

TEST_F(FolderTest, EnsureFolderExistsRefusesAFileInTheWay) {
  const std::string file = root_ + "/plain_file";
  std::ofstream(file) << "x";
  // mkdir reports EEXIST, 17 on Linux, for a file as well as for a folder. An existing folder is
  // accepted, so the two cases have to be told apart.
  EXPECT_THAT(
      [&] {
        Utils::ensureFolderExists(file);
      },
      ThrowsMessage<std::invalid_argument>("Error creating directory, hr=17"));
}

TEST_F(FolderTest, EmptyHomeIsAnErrorNotTheRoot) {
  setenv("HOME", "", 1);
  EXPECT_THAT(
      [] {
        Utils::userHomeFolder();
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("HOME is empty or not set")));
  // The folders derived from HOME must pass the error on; joining onto an empty home would give
  // "/Documents" at the file system root.
  EXPECT_THROW(Utils::documentsFolder(), std::runtime_error);
  unsetenv("HOME");
  EXPECT_THROW(Utils::getUserSettingsFolder(), std::runtime_error);
}

TEST_F(FolderTest, DocumentsFolderFallsBackToHomeDocuments) {
  EXPECT_EQ(Utils::userHomeFolder(), root_);
  EXPECT_EQ(Utils::documentsFolder(), root_ + "/Documents");
  EXPECT_TRUE(isFolder(root_ + "/Documents"));
}

TEST_F(FolderTest, DocumentsFolderFollowsTheXdgEnvironmentVariable) {
  setenv("XDG_DOCUMENTS_DIR", (root_ + "/Papers").c_str(), 1);
  EXPECT_EQ(Utils::documentsFolder(), root_ + "/Papers");
  EXPECT_TRUE(isFolder(root_ + "/Papers"));
}

TEST_F(FolderTest, DocumentsFolderReadsUserDirsWithHomeExpanded) {
  // An ofstream does not create missing folders, so the parent has to exist first. With
  // XDG_CONFIG_HOME unset, .config under HOME is where the file is looked up.
  Utils::ensureFolderExists(root_ + "/.config");
  // The comment and the desktop entry come first, so the reader must pick the line by its key and
  // not take the first one.
  std::ofstream(root_ + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                   << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(Utils::documentsFolder(), root_ + "/Dokumente");
}

TEST_F(FolderTest, UserSettingsFolderIsVonrelInDocuments) {
  EXPECT_EQ(Utils::getUserSettingsFolder(), root_ + "/Documents/Vonrel");
  EXPECT_TRUE(isFolder(root_ + "/Documents/Vonrel"));
}

TEST_F(FolderTest, TimestampedFolderAndFilePath) {
  const std::string folder = Utils::ensureTimestampedFolder(true, root_);
  // This has to stop the test on failure: substr throws when its start lies past the end of a
  // shorter string.
  ASSERT_EQ(folder.substr(0, root_.size() + 1), root_ + "/");
  EXPECT_TRUE(isTimestamp(folder.substr(root_.size() + 1))) << folder;
  EXPECT_TRUE(isFolder(folder));
  // Each call has a folder of its own, also within the same second.
  const std::string again = Utils::ensureTimestampedFolder(true, root_);
  EXPECT_NE(again, folder);
  // Within one second the second call gets the "_2" suffix; if the second has ticked over, it gets
  // a new plain timestamp. Both outcomes are correct.
  EXPECT_TRUE(again == folder + "_2" || isTimestamp(again.substr(root_.size() + 1))) << again;
  EXPECT_TRUE(isFolder(again));
  EXPECT_EQ(Utils::ensureTimestampedFolder(false, root_), root_);
  // With no parent folder given, the user settings folder is used.
  EXPECT_EQ(Utils::ensureTimestampedFolder(false, ""), root_ + "/Documents/Vonrel");
  EXPECT_THROW(Utils::ensureTimestampedFolder(true, root_ + "/missing"), std::invalid_argument);

  // The missing "rec" folder is created on the way, though no timestamp is asked for.
  EXPECT_EQ(Utils::makeTimestampedFilePath(root_ + "/rec", "state_log", "", ".txt", false),
            root_ + "/rec/state_log.txt");
  EXPECT_TRUE(isFolder(root_ + "/rec"));
  const std::string stamped = Utils::makeTimestampedFilePath(root_, "log", "_a", ".bin", true);
  const std::string head = root_ + "/log_a";
  ASSERT_EQ(stamped.substr(0, head.size()), head);
  ASSERT_EQ(stamped.substr(stamped.size() - 4), ".bin");
  // The stamp sits between the suffix and the extension, so the length of "log_a" with its path
  // and the 4 characters of ".bin" are taken off.
  EXPECT_TRUE(isTimestamp(stamped.substr(head.size(), stamped.size() - head.size() - 4)))
      << stamped;
}

TEST(FormatLocalTime, FormatsWholeSecondsInLocalTime) {
  // The expected text holds for UTC only; tzset makes the C library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2021-03-04 05:06:07.89 UTC in 100-ns units.
  const uint64_t time_100ns = 1614834367ULL * 10000000ULL + 8900000ULL;
  // The extra 0.89 s is dropped, not rounded, so the seconds read 07 and not 08.
  EXPECT_EQ(Utils::formatLocalTime(time_100ns, "%Y-%m-%d-%H-%M-%S"), "2021-03-04-05-06-07");
  EXPECT_EQ(Utils::formatLocalTime(time_100ns, ""), "");
}

TEST(ExecutableFolder, IsTheFolderOfThisProgram) {
  const std::string folder = Utils::executableFolder();
  EXPECT_THAT(folder, StartsWith("/"));
  // The program looks for its own binary by name, so renaming the test target means changing this
  // string too.
  std::ifstream self(folder + "/corelib_foundation_file_system_test");
  EXPECT_TRUE(self.good()) << folder;
}

}  // namespace
}  // namespace common_utils
