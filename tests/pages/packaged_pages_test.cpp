// The embedded pages against the substituted page files that the build hashed (MORVANE_PAGES_DIST), and
// their hash sources against an independent SHA-256 (the openssl command-line tool; on Windows the
// system's cryptography).
#include "pages/packaged_pages.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <wincrypt.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "base/app_config.h"
#include "support/temp_dir.h"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

std::string dist_file(std::string_view served_path) {
  return test::read_file(fs::path(MORVANE_PAGES_DIST) / served_path.substr(1));
}

// The text between "<script>" and "</script>", found independently of the build tool.
std::string script_text(const std::string& html) {
  auto open = html.find("<script>");
  auto close = html.find("</script>");
  if (open == std::string::npos || close == std::string::npos) return "<no script>";
  return html.substr(open + 8, close - open - 8);
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

#ifdef _WIN32
// "'sha256-" + Base64(SHA-256(text)) + "'" by the system's own cryptography (CNG and CryptoAPI), an
// implementation independent of the build tool's.
std::string openssl_hash_source(const std::string& text) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool hashed =
      BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                      static_cast<ULONG>(text.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) ::BCryptDestroyHash(hash);
  if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!hashed) return "<sha256 failed>";
  char base64[64];
  DWORD size = sizeof base64;
  if (!::CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, base64,
                              &size)) {
    return "<base64 failed>";
  }
  return "'sha256-" + std::string(base64, size) + "'";
}
#else
// "'sha256-" + `openssl dgst -sha256 -binary | base64` + "'" of `text`.
std::string openssl_hash_source(const std::string& text) {
  test::TempDir dir;
  auto in = dir.path() / "script.txt";
  auto out = dir.path() / "hash.txt";
  std::ofstream(in, std::ios::binary) << text;
  std::string command =
      "openssl dgst -sha256 -binary '" + in.string() + "' | base64 -w0 > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return "<openssl failed>";
  return "'sha256-" + test::read_file(out) + "'";
}
#endif

struct PageCase {
  std::string_view path;
  bool style_nonce;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.path;
}

class ShippedPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ShippedPage, IsFoundWithItsTypeAndNonceUse) {
  const PackagedPage* page = find_page(GetParam().path);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->path, GetParam().path);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_EQ(page->style_nonce, GetParam().style_nonce);
}

TEST_P(ShippedPage, ContentIsTheBuiltFileByteForByte) {
  const PackagedPage* page = find_page(GetParam().path);
  ASSERT_NE(page, nullptr);
  std::string built = dist_file(GetParam().path);
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(page_content(*page), built);
  EXPECT_LT(page->compressed.size(), built.size());
}

TEST_P(ShippedPage, HashSourceMatchesOpensslOverTheServedScript) {
  const PackagedPage* page = find_page(GetParam().path);
  ASSERT_NE(page, nullptr);
  std::string script = script_text(page_content(*page));
  EXPECT_EQ(count(page_content(*page), "<script"), 1u);
  EXPECT_EQ(page->script_hash_source, openssl_hash_source(script));
}

TEST_P(ShippedPage, HasNoTemplateFieldLeft) {
  const PackagedPage* page = find_page(GetParam().path);
  ASSERT_NE(page, nullptr);
  std::string content = page_content(*page);
  EXPECT_EQ(content.find("{{"), std::string::npos);
  EXPECT_EQ(content.find('\r'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pages, ShippedPage,
                         ::testing::Values(PageCase{"/index.html", true}, PageCase{"/audio.html", false},
                                           PageCase{"/crashed.html", true}, PageCase{"/offline.html", true}),
                         [](const auto& info) { return std::string(info.param.path.substr(1, 5)); });

TEST(FindPage, RefusesEveryOtherPath) {
  for (std::string_view path :
       {"", "/", "index.html", "audio.html", "/INDEX.html", "/index.html ", " /index.html", "/index.htm",
        "/index.html?x", "/audio.html#a", "//index.html", "/dist/index.html", "/favicon.ico"}) {
    EXPECT_EQ(find_page(path), nullptr) << "'" << path << "'";
  }
}

TEST(StartPage, CarriesTheSiteAddressesOfTheConfiguration) {
  std::string content = page_content(*find_page("/index.html"));
  std::string script = script_text(content);
  EXPECT_NE(script.find("getAttribute('data-site-origin') + '/?app&v=" + std::string(kAppVersion) + "'"),
            std::string::npos);
  EXPECT_NE(content.find("url('" + std::string(built_site_origin()) +
                         "/fonts/chakra-petch-700-latin.woff2') format('woff2')"),
            std::string::npos);
  EXPECT_NE(content.find("<div class=\"splash-version\">v" + std::string(kAppVersion) + "</div>"),
            std::string::npos);
}

TEST(StartPage, HasThePlaceholderOnceAsItsStyleNonce) {
  std::string content = page_content(*find_page("/index.html"));
  EXPECT_EQ(count(content, kStyleNoncePlaceholder), 1u);
  EXPECT_NE(content.find("<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">"), std::string::npos);
  EXPECT_EQ(count(page_content(*find_page("/audio.html")), kStyleNoncePlaceholder), 0u);
}

// The pages that lead to the site name it in their <html> element, never inside their script: served for a
// development run against another site, their scripts keep the hash of the security policy.
TEST(PackagedPages, NameTheSiteInTheirHtmlElementOnly) {
  const std::string origin(built_site_origin());
  for (std::string_view path : {"/index.html", "/crashed.html", "/offline.html"}) {
    std::string content = page_content(*find_page(path));
    EXPECT_NE(content.find("<html lang=\"en\" data-site-origin=\"" + origin + "\">"), std::string::npos)
        << path;
    EXPECT_EQ(script_text(content).find(origin), std::string::npos) << path;
    EXPECT_EQ(count(content, kStyleNoncePlaceholder), 1u) << path;
    EXPECT_NE(content.find("<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">"),
              std::string::npos)
        << path;
  }
}

TEST(WithStyleNonce, ReplacesThePlaceholder) {
  std::string ph(kStyleNoncePlaceholder);
  struct Case {
    std::string content, nonce, expected;
  } cases[] = {
      {"<style nonce=\"" + ph + "\">", "AbC+/09=", "<style nonce=\"AbC+/09=\">"},
      {"<style nonce=\"" + ph + "\">", "r4nd-_x", "<style nonce=\"r4nd-_x\">"},
      {ph + "|" + ph, "n1", "n1|n1"},
      {"no placeholder here", "n1", "no placeholder here"},
      {"", "n1", ""},
      // Characters that could close the attribute or the element are dropped.
      {"<style nonce=\"" + ph + "\">", "a\"><script>b 'c'", "<style nonce=\"ascriptbc\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_style_nonce(c.content, c.nonce), c.expected) << c.nonce;
}

TEST(WithStyleNonce, LeavesTheStartPageScriptAndItsHashIntact) {
  const PackagedPage* page = find_page("/index.html");
  std::string served = with_style_nonce(page_content(*page), "Zm9vYmFyYmF6MTIzNA==");
  EXPECT_NE(served.find("<style nonce=\"Zm9vYmFyYmF6MTIzNA==\">"), std::string::npos);
  EXPECT_EQ(served.find(kStyleNoncePlaceholder), std::string::npos);
  EXPECT_EQ(openssl_hash_source(script_text(served)), page->script_hash_source);
}

#ifdef MORVANE_TEST_PAGES
TEST(HashMismatchPage, ScriptDiffersByOneCharacterFromItsHashSource) {
  const PackagedPage* page = find_page("/hash-mismatch.html");
  ASSERT_NE(page, nullptr);
  std::string hashed = dist_file("/hash-mismatch.html");
  std::string served = page_content(*page);
  EXPECT_EQ(page->script_hash_source, openssl_hash_source(script_text(hashed)));
  EXPECT_NE(page->script_hash_source, openssl_hash_source(script_text(served)));
  EXPECT_EQ(served.size(), hashed.size() + 1);
  EXPECT_EQ(script_text(served), script_text(hashed) + " ");
}
#else
TEST(HashMismatchPage, IsNotPackagedWithoutTestPages) {
  EXPECT_EQ(find_page("/hash-mismatch.html"), nullptr);
}
#endif

TEST(AllPages, ListsEachPageOnceWithAHashSource) {
  std::size_t shipped = 0;
  for (const auto& page : all_pages()) {
    EXPECT_EQ(find_page(page.path), &page);
    EXPECT_TRUE(page.script_hash_source.starts_with("'sha256-") && page.script_hash_source.ends_with("='"))
        << page.script_hash_source;
    EXPECT_EQ(page.script_hash_source.size(), 8u + 44u + 1u);
    if (page.path == "/index.html" || page.path == "/audio.html" || page.path == "/crashed.html" ||
        page.path == "/offline.html")
      ++shipped;
  }
  EXPECT_EQ(shipped, 4u);
}

}  // namespace
}  // namespace morvane::pages
