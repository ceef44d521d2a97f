#include "base/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/known_folders.h"
#include "support/roaming_folder.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

#ifndef _WIN32
// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_)
      value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};
#endif

TEST(Folders, ApplicationFolderIsTheExecutablesFolder) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(application_folder(), exe->parent_path());
  EXPECT_EQ(exe->stem(), "test_base");
}

TEST(Folders, DataFolderFallsBackToTheWorkingFolder) {
  EXPECT_EQ(data_folder_for(std::nullopt), std::filesystem::path("./Morvane"));
  EXPECT_EQ(data_folder_for(std::filesystem::path("/home/u/.config")),
            std::filesystem::path("/home/u/.config") / "Morvane");
}

#ifndef _WIN32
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
  EnvGuard env;
  env.set("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(display_config_path(), dir.path() / "Morvane" / "display.json");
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
  EXPECT_EQ(display_config_path(), config / "Morvane" / "display.json");
  EXPECT_TRUE(std::filesystem::is_directory(config / "Morvane"));
  EXPECT_FALSE(std::filesystem::exists(config / "Morvane" / "display.json"));
  std::filesystem::remove_all(config);  // deleted while running: the next call recreates it
  display_config_path();
  EXPECT_TRUE(std::filesystem::is_directory(config / "Morvane"));
}

TEST(Folders, DisplayConfigPathIgnoresAFolderThatCannotBeCreated) {
  test::TempDir dir;
  auto blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  test::ScopedRoamingFolder roaming(blocker);  // a file where the folder should go
  EXPECT_EQ(display_config_path(), blocker / "Morvane" / "display.json");
}

}  // namespace
}  // namespace morvane
