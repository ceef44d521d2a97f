// One packaged page as a shell serves it: its bytes, its type and the Content-Security-Policy header sent
// with it. No other module is needed to use it.
#pragma once

#include <string>

namespace morvane::pages {

struct ServedPage {
  std::string content;
  std::string content_type = "text/html";
  std::string content_security_policy;
};

}  // namespace morvane::pages
