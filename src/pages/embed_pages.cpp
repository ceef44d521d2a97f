// Build tool: turns the page templates into the embedded page table.
//
//   embed_pages --out <generated.cpp> --dist <folder> [--define NAME=VALUE]...
//               [--page <template> <served path>]... [--tampered-page <template> <served path>]...
//
// Each template gets its {{NAME}} fields substituted ({{STYLE_NONCE}} is the style-nonce placeholder); the
// result is written to <folder> under the served file name (the exact bytes that were hashed) and embedded
// compressed, with the hash source of its inline script, in <generated.cpp>. A tampered page is served with
// its script changed by one character after hashing (test builds only). Any failure prints one line and exits
// with status 1.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pages/packaged_pages.h"
#include "pages/tool/page_embedding.h"

namespace fs = std::filesystem;
using morvane::pages::tool::EmbedError;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EmbedError("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes only when the content changed, so an unchanged page does not recompile the core.
void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in && buffer.str() == content) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) throw EmbedError("cannot write " + path.string());
}

// Build settings land inside script string literals and CSS url() values; only plain origin characters
// may appear there.
void check_define_value(const std::string& name, const std::string& value) {
  bool plain = std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '/' || c == '.' || c == '-' || c == '_';
  });
  if (!plain) throw EmbedError("value of " + name + " has characters outside [A-Za-z0-9:/._-]");
}

struct PageArg {
  fs::path source;
  std::string path;
  bool tamper;
};

int run(int argc, char** argv) {
  fs::path out_file;
  fs::path dist;
  std::map<std::string, std::string, std::less<>> defines;
  defines["STYLE_NONCE"] = std::string(morvane::pages::kStyleNoncePlaceholder);
  std::vector<PageArg> page_args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) throw EmbedError("missing value after " + arg);
    };
    if (arg == "--out") {
      need(1);
      out_file = argv[++i];
    } else if (arg == "--dist") {
      need(1);
      dist = argv[++i];
    } else if (arg == "--define") {
      need(1);
      std::string def = argv[++i];
      auto eq = def.find('=');
      if (eq == std::string::npos || eq == 0) throw EmbedError("--define wants NAME=VALUE, got " + def);
      std::string name = def.substr(0, eq), value = def.substr(eq + 1);
      check_define_value(name, value);
      defines[name] = value;
    } else if (arg == "--page" || arg == "--tampered-page") {
      need(2);
      fs::path source = argv[i + 1];
      std::string path = argv[i + 2];
      i += 2;
      if (!path.starts_with("/") || path.find('/', 1) != std::string::npos) {
        throw EmbedError("served path must be /<file name>, got " + path);
      }
      page_args.push_back({source, path, arg == "--tampered-page"});
    } else {
      throw EmbedError("unknown argument " + arg);
    }
  }
  if (out_file.empty() || dist.empty() || page_args.empty()) {
    throw EmbedError("usage: embed_pages --out FILE --dist DIR [--define N=V]... --page SRC /path...");
  }

  fs::create_directories(dist);
  std::vector<morvane::pages::tool::EmbeddedPage> pages;
  for (const auto& a : page_args) {
    try {
      std::string text = morvane::pages::tool::substitute(read_all(a.source), defines);
      write_if_changed(dist / a.path.substr(1), text);
      pages.push_back(morvane::pages::tool::make_page(a.path, text, a.tamper));
    } catch (const EmbedError& e) {
      throw EmbedError(a.source.string() + ": " + e.what());
    }
  }
  write_if_changed(out_file, morvane::pages::tool::generated_source(pages));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed_pages: " << e.what() << "\n";
    return 1;
  }
}
