/*
 * Checks where the application keeps its files and how it tidies them. Pure rules such as
 * data_folder_for and files_folder_for are given made-up paths, while the system lookups are
 * steered through environment variables or a ScopedRoamingFolder. The tests for moved web folders
 * and stale temporary files build real trees in a TempDir and compare what is left. Some tests
 * exist in a POSIX and a Windows form, and the one that kills a saving process is POSIX only.
 */
#include "base/folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "support/roaming_folder.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

#ifndef _WIN32
// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // Only the first change of a name saves its old value. A second call, as in the XDG tests below,
  // would otherwise record the test's own value as the one to restore. A null value unsets the
  // variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      // The text is copied into a std::string at once, because setenv may invalidate the pointer
      // that getenv returned.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Runs when a failed ASSERT leaves the test early too, so later tests see the original
  // environment.
  ~EnvGuard() {
    for (auto& [name, value] : saved_)
      value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
  }

 private:
  // The original value by variable name; nullopt means the variable was not set, which differs
  // from set but empty.
  std::map<std::string, std::optional<std::string>> saved_;
};
#endif

TEST(Folders, ApplicationFolderIsTheExecutablesFolder) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(application_folder(), exe->parent_path());
  // Ties the test to the name of its program; stem() drops an extension such as .exe.
  EXPECT_EQ(exe->stem(), "test_base");
}

TEST(Folders, DataFolderFallsBackToTheWorkingFolder) {
  // With no folder from the system the result is relative, so it depends on the working folder at
  // the time of use.
  EXPECT_EQ(data_folder_for(std::nullopt), std::filesystem::path("./Morvane"));
  EXPECT_EQ(data_folder_for(std::filesystem::path("/home/u/.config")),
            std::filesystem::path("/home/u/.config") / "Morvane");
}

TEST(Folders, OnlyTheInstalledCopyWritesItsFilesPerUser) {
  using std::filesystem::path;
  // The per-user folder is used only when the program's folder equals the installed one, and a
  // trailing slash makes no difference. /usr/local/bin is not /usr/bin, so it keeps its own
  // folder. An installed copy without a user folder falls back to ./Morvane, not to /usr/bin.
  const std::optional<path> user = path("/home/u/.local/share");
  struct Case {
    path app;
    std::string_view installed;
    std::optional<path> user;
    path expected;
  } cases[] = {
      {"/usr/bin", "/usr/bin", user, "/home/u/.local/share/Morvane"},
      {"/usr/bin/", "/usr/bin", user, "/home/u/.local/share/Morvane"},
      {"/usr/bin", "/usr/bin", std::nullopt, "./Morvane"},
      {"/home/u/morvane/build", "/usr/bin", user, "/home/u/morvane/build"},  // a build tree
      {"/usr/local/bin", "/usr/bin", user, "/usr/local/bin"},
      {"/usr/bin", "", user, "/usr/bin"},  // a platform without a system package
      {".", "/usr/bin", user, "."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files_folder_for(c.app, c.installed, c.user), c.expected) << c.app << " / " << c.installed;
  // This test program runs from its build folder: its files stay beside it.
  EXPECT_EQ(files_folder(), application_folder());
}

#ifndef _WIN32
TEST(Folders, UserFilesFolderFollowsXdgThenHome) {
  EnvGuard env;
  env.set("XDG_DATA_HOME", "/xdg/data");
  env.set("HOME", "/home/player");
  EXPECT_EQ(platform::user_files_folder(), std::filesystem::path("/xdg/data"));
  // A relative value is ignored, so the result falls back to .local/share under HOME.
  env.set("XDG_DATA_HOME", "relative/path");
  EXPECT_EQ(platform::user_files_folder(), std::filesystem::path("/home/player/.local/share"));
}

TEST(Folders, RoamingFolderFollowsXdgThenHome) {
  EnvGuard env;
  env.set("XDG_CONFIG_HOME", "/xdg/config");
  env.set("HOME", "/home/player");
  EXPECT_EQ(platform::roaming_app_data_folder(), std::filesystem::path("/xdg/config"));
  env.set("XDG_CONFIG_HOME", "relative/path");  // ignored, as XDG asks
  EXPECT_EQ(platform::roaming_app_data_folder(), std::filesystem::path("/home/player/.config"));
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(platform::roaming_app_data_folder(), std::filesystem::path("/home/player/.config"));
}

// The real lookup end to end: display.json lands under $XDG_CONFIG_HOME/Morvane.
TEST(Folders, DisplayConfigPathUsesTheSystemFolder) {
  test::TempDir dir;
  // Declared after dir and so destroyed before it: the variable stops naming the temporary folder
  // before dir is gone.
  EnvGuard env;
  env.set("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(display_config_path(), dir.path() / "Morvane" / "display.json");
  // The call is more than a lookup: it also creates the Morvane folder, which the test did not
  // make.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Morvane"));
}
#else
// The known folder FOLDERID_RoamingAppData is the folder Windows also names in %APPDATA%.
TEST(Folders, RoamingFolderIsTheKnownRoamingAppDataFolder) {
  auto roaming = platform::roaming_app_data_folder();
  ASSERT_TRUE(roaming.has_value());
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  ASSERT_NE(appdata, nullptr);
  // Compares the folders themselves, not their spelling, so a difference in letter case or a short
  // path name does not matter.
  EXPECT_TRUE(std::filesystem::equivalent(*roaming, std::filesystem::path(appdata)));
}

// The real lookup end to end: display.json lands under the roaming folder's Morvane folder.
TEST(Folders, DisplayConfigPathUsesTheSystemFolder) {
  auto roaming = platform::roaming_app_data_folder();
  ASSERT_TRUE(roaming.has_value());
  EXPECT_EQ(display_config_path(), *roaming / "Morvane" / "display.json");
  EXPECT_TRUE(std::filesystem::is_directory(*roaming / "Morvane"));
}
#endif

TEST(Folders, DisplayConfigPathCreatesTheDataFolderEveryTime) {
  test::TempDir dir;
  auto config = dir.path() / "deep" / "config";
  test::ScopedRoamingFolder roaming(config);
  // Neither "deep" nor "config" exists yet, so missing parents must be created as well. The file
  // display.json itself is left to whoever saves it.
  EXPECT_EQ(display_config_path(), config / "Morvane" / "display.json");
  EXPECT_TRUE(std::filesystem::is_directory(config / "Morvane"));
  EXPECT_FALSE(std::filesystem::exists(config / "Morvane" / "display.json"));
  std::filesystem::remove_all(config);  // deleted while running: the next call recreates it
  // The returned path is dropped on purpose; what counts is that the folder is made again, which a
  // result cached from the first call would not do.
  display_config_path();
  EXPECT_TRUE(std::filesystem::is_directory(config / "Morvane"));
}

TEST(Folders, DisplayConfigPathIgnoresAFolderThatCannotBeCreated) {
  test::TempDir dir;
  auto blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  test::ScopedRoamingFolder roaming(blocker);  // a file where the folder should go
  // Creating the folder fails because its parent is a regular file, yet the call still returns the
  // usual path and does not throw. The failure shows up only when the path is used.
  EXPECT_EQ(display_config_path(), blocker / "Morvane" / "display.json");
}

// The web engine's folders: an earlier version's lower-case folders are moved into place once, with what
// they hold; a new folder that exists already is never replaced, and a file of the old name is not a folder.
TEST(Folders, WebEngineFoldersTakeOverTheEarlierFoldersOnce) {
  namespace fs = std::filesystem;
  // The first three flags set the scene and the last two say what must move. In the third row old
  // and new storage both exist, so the old folder stays where it is.
  struct Case {
    const char* name;
    bool old_data, old_cache, new_data;  // what exists before
    bool data_moved, cache_moved;
  };
  const Case cases[] = {
      {"a first start", false, false, false, false, false},
      {"an earlier version's folders", true, true, false, true, true},
      {"the new storage already there", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path files = dir.path() / "share", cache = dir.path() / "cache";
    fs::create_directories(files);
    fs::create_directories(cache);
    if (c.old_data) {
      // Storage goes one level deeper in the new layout: morvane/localstorage becomes
      // Morvane/web/localstorage. The cache folder only changes its name.
      fs::create_directories(files / "morvane" / "localstorage");
      std::ofstream(files / "morvane" / "localstorage" / "site.sqlite") << "progress";
    }
    if (c.old_cache) fs::create_directories(cache / "morvane" / "WebKitCache");
    if (c.new_data) fs::create_directories(files / "Morvane" / "web");
    // On a file system that ignores case the old and the new name are one folder: nothing is moved.
    fs::create_directories(dir.path() / "probe");
    // The probe folder was created in lower case; if it is found in upper case, the file system
    // ignores case.
    const bool case_blind = fs::exists(dir.path() / "PROBE");
    const bool data_moved = c.data_moved && !case_blind, cache_moved = c.cache_moved && !case_blind;

    WebEngineFolders web = web_engine_folders_for(files, cache);
    EXPECT_EQ(web.data, files / "Morvane" / "web");
    EXPECT_EQ(web.cache, cache / "Morvane");
    if (data_moved) {
      // The content is read back through the new path, which shows that the files moved along and
      // not just that a folder of the new name was made.
      EXPECT_EQ(test::read_file(web.data / "localstorage" / "site.sqlite"), "progress");
      EXPECT_FALSE(fs::exists(files / "morvane"));
    } else {
      // With nothing to move, the old folder must be neither removed nor created.
      EXPECT_EQ(fs::exists(files / "morvane"), c.old_data);
    }
    // Holds with or without a move: where case is ignored, the new name reaches the old folder
    // anyway.
    EXPECT_EQ(fs::is_directory(cache / "Morvane" / "WebKitCache"), c.old_cache);
    // One note is expected per folder moved; the two bools add up to 0, 1 or 2.
    EXPECT_EQ(web.notes.size(), static_cast<std::size_t>(data_moved + cache_moved))
        << testing::PrintToString(web.notes);
  }
}

// Lists one level only, with folders and links by their own names. A set makes the comparison
// independent of the order in which the system returns entries.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(StaleTempFiles, NameRuleIsExactlyTheWritersPattern) {
  struct Case {
    std::string_view name;
    bool ours;
  };
  // The whole name must be the target's name, ".tmp-", digits, a dash and digits.
  // display.json.tmp-1-2-3 fails because a third part follows, and .tmp--12 because the first
  // number is empty. Signs, spaces and upper case are refused too, so files of similar names
  // survive the clean-up.
  const Case cases[] = {
      {"display.json.tmp-4242-3141592653", true},
      {"display.json.tmp-0-0", true},
      {"display.json", false},
      {"display.json.tmp-", false},
      {"display.json.tmp-12", false},
      {"display.json.tmp-12-", false},
      {"display.json.tmp--12", false},
      {"display.json.tmp-12-ab", false},
      {"display.json.tmp-+1-2", false},
      {"display.json.tmp-1-2-3", false},
      {"display.json.tmp-1-2.bak", false},
      {"display.json.TMP-1-2", false},
      {"xdisplay.json.tmp-1-2", false},
      {"other.json.tmp-1-2", false},
      {"display.json.tmp-1 -2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::is_replace_temp_name(c.name, "display.json"), c.ours) << c.name;
}

TEST(StaleTempFiles, RemovesOnlyOurRegularFilesInThatFolder) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path folder = dir.path() / "Morvane";
  const fs::path outside = dir.path() / "precious.txt";
  fs::create_directories(folder / "sub");
  // The stream is a temporary, so the file is closed and complete when the statement ends.
  auto plant = [](const fs::path& path) { std::ofstream(path) << "x"; };
  plant(outside);
  plant(folder / "display.json");
  plant(folder / "display.json.tmp-4242-3141592653");
  plant(folder / "display.json.tmp-1-2");
  plant(folder / "display.json.tmp-12-ab");
  plant(folder / "notes.txt");
  plant(folder / "sub" / "display.json.tmp-5-6");
  // The name fits the pattern, but this is a folder and must be kept.
  fs::create_directory(folder / "display.json.tmp-7-8");
  std::set<std::string> kept = {"display.json", "display.json.tmp-12-ab", "notes.txt", "sub",
                                "display.json.tmp-7-8"};
#ifndef _WIN32  // symbolic links need a privilege on Windows
  // Both links have fitting names, one to a file and one to a folder. They must stay, and nothing
  // may be deleted through them.
  fs::create_symlink(outside, folder / "display.json.tmp-9-9");
  fs::create_symlink(dir.path(), folder / "display.json.tmp-10-10");
  kept.insert({"display.json.tmp-9-9", "display.json.tmp-10-10"});
#endif

  // Only tmp-4242-3141592653 and tmp-1-2 are regular files with fitting names directly in the
  // folder; the match in sub shows that the clean-up does not descend.
  EXPECT_EQ(remove_stale_temp_files(folder), 2u);
  EXPECT_EQ(names_in(folder), kept);
  EXPECT_EQ(test::read_file(outside), "x");
  EXPECT_TRUE(fs::exists(folder / "sub" / "display.json.tmp-5-6"));
  // A folder that does not exist gives a count of 0 instead of an error, as on a start before
  // anything was saved.
  EXPECT_EQ(remove_stale_temp_files(dir.path() / "missing"), 0u);
}

#ifndef _WIN32
// Saves in a child process killed by a signal mid-way leave temporary files; the clean-up at the next
// start leaves display.json only.
TEST(StaleTempFiles, SavesCutShortBySignalsLeaveOnlyDisplayJsonAfterTheCleanUp) {
  test::TempDir dir;
  const std::filesystem::path target = dir.path() / "display.json";
  int leftovers = 0;
  // Where a kill lands is a matter of chance, so the test tries up to 20 times and stops early
  // once it has counted three leftovers.
  for (int attempt = 0; attempt < 20 && leftovers < 3; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must not leave this loop, or it would go on running the test program as a second
      // copy. Only the SIGKILL below ends it.
      for (;;) platform::replace_file(target, R"({"mode":"windowed","resolution":"1280x720"})");
    }
    // The delay grows from 30 ms by 7 ms per attempt, up to 163 ms, so the kills fall at different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + attempt * 7));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure it is gone before the folder is listed, so no file appears
    // or vanishes during the count.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The whole folder is counted after each kill, so a file that stays is counted again in later
    // attempts. The check below needs only a sum above zero.
    for (const auto& name : names_in(dir.path()))
      leftovers += platform::is_replace_temp_name(name, "display.json");
  }
  // The writer spends most of its time flushing its temporary file, so a kill usually lands there.
  EXPECT_GT(leftovers, 0) << "no kill interrupted a save; the scenario was not exercised";
  remove_stale_temp_files(dir.path());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"display.json"});
  // The full text shows that a kill in the middle of a save did not leave a half-written
  // display.json.
  EXPECT_EQ(test::read_file(target), R"({"mode":"windowed","resolution":"1280x720"})");
}
#endif

}  // namespace
}  // namespace morvane
