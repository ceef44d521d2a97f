// The build-time page processing: template fields, script extraction, hash sources, nonce checks.
#include "pages/tool/page_embedding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "pages/packaged_pages.h"

namespace morvane::pages::tool {
namespace {

TEST(Sha256Base64, MatchesKnownDigests) {
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(InlineScript, IsTheExactTextBetweenTheTags) {
  struct Case {
    std::string_view html, script;
  } cases[] = {
      {"<p></p><script>var a = 1;</script>", "var a = 1;"},
      {"<script>\n  x();\n</script>\n", "\n  x();\n"},
      {"<script></script>", ""},
      {"<script type=\"text/javascript\"> y </script>", " y "},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_script(c.html), c.script) << c.html;
}

TEST(InlineScript, RefusesPagesWithoutExactlyOneInlineScript) {
  for (std::string_view html : {
           "<p>no script</p>",
           "<script>a()</script><script>b()</script>",
           "<script src=\"x.js\"></script>",
           "<script>never closed",
           "<scripts>a()</scripts>",
           "<script>a();\r\nb();</script>",
       }) {
    EXPECT_THROW(inline_script(html), EmbedError) << html;
  }
}

TEST(Substitute, FillsKnownFieldsAndRefusesOthers) {
  std::map<std::string, std::string, std::less<>> defines{{"SITE_ORIGIN", "https://a.example"}, {"X", ""}};
  EXPECT_EQ(substitute("go {{SITE_ORIGIN}}/?app and {{SITE_ORIGIN}}{{X}}.", defines),
            "go https://a.example/?app and https://a.example.");
  EXPECT_EQ(substitute("{ plain } braces", defines), "{ plain } braces");
  EXPECT_THROW(substitute("{{UNKNOWN}}", defines), EmbedError);
  EXPECT_THROW(substitute("{{SITE_ORIGIN", defines), EmbedError);
}

TEST(UsesStyleNonce, AcceptsOnlyTheWholeAttributeValue) {
  constexpr std::string_view ph = "PH";
  EXPECT_TRUE(uses_style_nonce("<style nonce=\"PH\">", ph));
  EXPECT_FALSE(uses_style_nonce("<style>", ph));
  EXPECT_THROW(uses_style_nonce("<style nonce=\"PH\"></style><script>'PH'</script>", ph), EmbedError);
  EXPECT_THROW(uses_style_nonce("<style nonce=\"xPH\">", ph), EmbedError);
  EXPECT_THROW(uses_style_nonce("<style nonce=\"PHx\">", ph), EmbedError);
}

TEST(MakePage, HashesTheScriptAndDetectsTheNonce) {
  std::string html =
      "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style><script>abc</script>";
  EmbeddedPage page = make_page("/index.html", html, false);
  EXPECT_EQ(page.path, "/index.html");
  EXPECT_EQ(page.mime, "text/html");
  EXPECT_EQ(page.script_hash_source, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_TRUE(page.style_nonce);
  EXPECT_EQ(page.content, html);
  EXPECT_THROW(make_page("/page.txt", html, false), EmbedError);
}

TEST(MakePage, TamperedPageServesAScriptOneCharacterOffItsHash) {
  EmbeddedPage page = make_page("/t.html", "<p></p><script>abc</script></body>", true);
  EXPECT_EQ(page.script_hash_source, script_hash_source("abc"));
  EXPECT_EQ(page.content, "<p></p><script>abc </script></body>");
  EXPECT_FALSE(page.style_nonce);
}

TEST(ZlibCompress, RoundTrips) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " \xc3\xa9\n";
  auto packed = zlib_compress(text);
  std::string back(text.size(), '\0');
  uLongf size = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(back, text);
  EXPECT_LT(packed.size(), text.size() / 4);
}

TEST(GeneratedSource, DefinesTheTableWithEachPage) {
  std::vector<EmbeddedPage> pages = {make_page("/a.html", "<script>a</script>", false),
                                     make_page("/b.html", "<script>b</script>", false)};
  std::string source = generated_source(pages);
  EXPECT_NE(source.find("std::span<const PackagedPage> page_table()"), std::string::npos);
  EXPECT_NE(
      source.find("{\"/a.html\", \"text/html\", \"" + script_hash_source("a") + "\", false, kData0, 18}"),
      std::string::npos)
      << source;
  EXPECT_NE(
      source.find("{\"/b.html\", \"text/html\", \"" + script_hash_source("b") + "\", false, kData1, 18}"),
      std::string::npos);
  EXPECT_THROW(generated_source({}), EmbedError);
}

}  // namespace
}  // namespace morvane::pages::tool
