// Texts a page might send to break out of a script string literal.
#pragma once

#include <string>
#include <vector>

namespace morvane::test {

inline std::vector<std::string> hostile_strings() {
  return {
      "music/theme.mp3",
      "",
      "it's",
      "say \"hi\"",
      "back\\slash",
      "line\nbreak",
      "carriage\rreturn",
      "tab\there",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "sep\xE2\x80\xA8line\xE2\x80\xA9para",
      "</script><script>alert(1)</script>",
      "\"); window.__pwned = 1; (\"",
      "'); window.__pwned = 1; ('",
      "\\\"); window.__pwned = 1; //",
      "${window.__pwned = 1}",
      "`; window.__pwned = 1; `",
      "caf\xC3\xA9 \xF0\x9F\x8E\xB5",
      "*/ window.__pwned = 1; /*",
      std::string(100000, 'a') + "\"",
  };
}

}  // namespace morvane::test
