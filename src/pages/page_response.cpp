#include "pages/page_response.h"

#include <string>

#include "base/app_config.h"
#include "pages/packaged_pages.h"

namespace morvane::pages {

std::optional<ServedPage> serve_packaged_page(std::string_view path, std::string_view style_nonce) {
  const PackagedPage* page = find_page(path);
  if (!page) return std::nullopt;
  // Only a page with a nonce placeholder gets a nonce source: it turns 'unsafe-inline' off for styles.
  std::string_view nonce = page->style_nonce ? style_nonce : std::string_view();
  ServedPage served;
  served.content = page_content(*page);
  if (page->style_nonce) served.content = with_style_nonce(served.content, nonce);
  // A development run against another site: the pages name it instead of the built-in one. The origin
  // stands only in attributes and styles, never inside a script, so the scripts' hashes still hold.
  if (site_origin() != built_site_origin()) {
    const std::string_view built = built_site_origin();
    for (auto at = served.content.find(built); at != std::string::npos;
         at = served.content.find(built, at + site_origin().size()))
      served.content.replace(at, built.size(), site_origin());
  }
  served.content_type = std::string(page->mime);
  served.content_security_policy =
      content_security_policy_for_page(site_origin(), page->script_hash_source, nonce);
  return served;
}

}  // namespace morvane::pages
