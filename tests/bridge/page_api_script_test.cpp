/*
 * Checks that the page script built into the program equals its source file and carries the
 * application's version.
 */
#include "bridge/page_api.h"

#include <gtest/gtest.h>

#include <string>

#include "base/app_config.h"
#include "support/temp_dir.h"

namespace morvane::bridge {
namespace {

TEST(PageApiScript, EmbedsTheSourceByteForByte) {
  std::string source = test::read_file(MORVANE_PAGE_API_SOURCE);
  // Without this, an empty source would match an empty script and the comparison would prove
  // nothing.
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(page_api_script(), source);
}

TEST(PageApiScript, CarriesTheApplicationVersion) {
  std::string expected = "window.__MORVANE_APP_VERSION = '" + std::string(kAppVersion) + "';";
  EXPECT_NE(page_api_script().find(expected), std::string_view::npos);
}

}  // namespace
}  // namespace morvane::bridge
