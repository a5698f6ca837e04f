// Build-time tool: turns the built interface folder into a C++ source that carries every file
// brotli-compressed, sorted by key, with the content-security-policy hashes of its scripts.
//
//   embed_assets <dist folder> <output .cpp> [--function NAME] [--quality 0..11]
//
// The generated source defines `const halvero::app::AssetSet& NAME()` (default
// `embedded_assets`). Anything that the program could not serve as it stands fails the build:
// a file whose path is not a plain URL path, a folder without /index.html, a page with an
// inline script (the policy would block it), an entry that is not a regular file.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "core/base/result.hpp"

namespace fs = std::filesystem;
using halvero::fail;
using halvero::Result;
using halvero::Status;

namespace {

struct Options {
  fs::path dist;
  fs::path output;
  std::string function = "embedded_assets";
  int quality = BROTLI_MAX_QUALITY;
};

struct File {
  std::string key;
  fs::path path;
  std::string bytes;
  std::string brotli;
  std::string script_hash;  // empty unless the file is a script
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string extension_of(std::string_view key) {
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || key.find('/', dot) != std::string_view::npos) return "";
  return lower(key.substr(dot + 1));
}

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "--function" || arg == "--quality") && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (arg == "--function") {
        options.function = value;
        continue;
      }
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.quality);
      if (error != std::errc{} || end != value.data() + value.size() || options.quality < BROTLI_MIN_QUALITY ||
          options.quality > BROTLI_MAX_QUALITY)
        return fail("--quality takes a number from 0 to 11, not " + std::string(value));
      continue;
    }
    if (arg.starts_with("--")) return fail("unknown option " + std::string(arg));
    positional.push_back(arg);
  }
  if (positional.size() != 2)
    return fail(std::string("usage: embed_assets <dist folder> <output .cpp> [--function NAME] [--quality 0..11]"));
  options.dist = positional[0];
  options.output = positional[1];
  return options;
}

// A key is served as the URL path that names it, so each segment must need no percent-encoding.
Status<> check_key(std::string_view key) {
  auto bad = [&](std::string_view why) { return fail("cannot serve " + std::string(key) + ": " + std::string(why)); };
  std::size_t start = 1;
  while (start <= key.size()) {
    auto end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    auto segment = key.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return bad("empty, \".\" or \"..\" path segment");
    for (char c : segment) {
      bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
      if (!plain) return bad("a file name may hold only letters, digits, \"-\", \".\", \"_\" and \"~\"");
    }
    start = end + 1;
  }
  return halvero::ok_unit;
}

// Every <script> of a page must load its code from a file: only files have hashes in the policy.
Status<> check_no_inline_script(const File& page) {
  std::string text = lower(page.bytes);
  for (auto at = text.find("<script"); at != std::string::npos; at = text.find("<script", at + 1)) {
    auto close = text.find('>', at);
    auto tag = std::string_view(text).substr(at, close == std::string::npos ? std::string::npos : close - at);
    bool has_src = false;
    for (auto src = tag.find("src"); src != std::string_view::npos; src = tag.find("src", src + 1)) {
      auto after = tag.find_first_not_of(" \t\r\n", src + 3);
      bool attribute = std::isspace(static_cast<unsigned char>(tag[src - 1]));
      if (attribute && after != std::string_view::npos && tag[after] == '=') has_src = true;
    }
    if (!has_src) return fail(page.key + " holds an inline script, which the content security policy would block");
  }
  return halvero::ok_unit;
}

Result<std::vector<File>> collect(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return fail("no built interface at " + dist.string());
  std::vector<File> files;
  auto options = fs::directory_options::follow_directory_symlink;
  for (auto it = fs::recursive_directory_iterator(dist, options, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    auto relative = fs::relative(it->path(), dist, ec).generic_string();
    if (!it->is_regular_file(ec)) return fail("cannot serve /" + relative + ": not a regular file");
    File file{"/" + relative, it->path(), {}, {}, {}};
    if (auto ok = check_key(file.key); !ok) return fail(ok.error());
    std::ifstream in(file.path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return fail("cannot read " + file.path.string());
    files.push_back(std::move(file));
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  if (std::none_of(files.begin(), files.end(), [](const File& file) { return file.key == "/index.html"; }))
    return fail(dist.string() + " has no index.html: the window would have no page to load");
  for (const File& file : files) {
    auto ext = extension_of(file.key);
    if (ext == "html" || ext == "htm") {
      if (auto ok = check_no_inline_script(file); !ok) return fail(ok.error());
    }
  }
  return files;
}

BrotliEncoderMode mode_for(std::string_view key) {
  auto ext = extension_of(key);
  for (std::string_view text : {"html", "htm", "js", "mjs", "css", "svg", "json", "map", "txt"})
    if (ext == text) return BROTLI_MODE_TEXT;
  for (std::string_view font : {"woff", "woff2", "ttf", "otf"})
    if (ext == font) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)) + "'";
}

Status<> compress(File& file, int quality) {
  file.brotli.resize(BrotliEncoderMaxCompressedSize(file.bytes.size()));
  std::size_t size = file.brotli.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode_for(file.key), file.bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(file.brotli.data())))
    return fail("brotli could not compress " + file.key);
  file.brotli.resize(size);
  if (extension_of(file.key) == "js") file.script_hash = script_hash(file.bytes);
  return halvero::ok_unit;
}

// Compresses on every core: one large script at quality 11 takes seconds on its own.
Status<> compress_all(std::vector<File>& files, int quality) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failure_lock;
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      if (auto ok = compress(files[i], quality); !ok) {
        std::lock_guard lock(failure_lock);
        failure = ok.error();
        failed = true;
      }
    }
  };
  std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, files.size());
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  threads.clear();
  if (failed) return fail(failure);
  return halvero::ok_unit;
}

// Octal escapes of three digits never swallow a following digit, unlike hex escapes.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kLineWidth = 120;
  std::string line;
  out << "    \"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      line += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      line += escaped;
    }
    if (line.size() >= kLineWidth) {
      out << line << "\"\n    \"";
      line.clear();
    }
  }
  out << line << "\"";
}

std::string generate(const std::vector<File>& files, const Options& options) {
  std::vector<std::string> hashes;
  for (const File& file : files)
    if (!file.script_hash.empty()) hashes.push_back(file.script_hash);
  std::sort(hashes.begin(), hashes.end());

  std::ostringstream out;
  out << "// Generated by embed_assets from the built interface; do not edit.\n"
         "#include <array>\n#include <string_view>\n\n#include \"app/config/assets.hpp\"\n\n"
         "namespace halvero::app {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << "\nconstexpr char kFile" << i << "[] =\n";
    write_literal(out, files[i].brotli);
    out << ";\n\n";
  }
  out << "constexpr std::array<AssetEntry, " << files.size() << "> kEntries{{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {\"" << files[i].key << "\", std::string_view(kFile" << i << ", sizeof kFile" << i << " - 1), "
        << files[i].bytes.size() << "},\n";
  }
  out << "}};\n\nconstexpr std::array<std::string_view, " << hashes.size() << "> kScriptHashes{{\n";
  for (const auto& hash : hashes) out << "    \"" << hash << "\",\n";
  out << "}};\n\nconstexpr AssetSet kAssets{kEntries, kScriptHashes};\n\n}  // namespace\n\n"
      << "const AssetSet& " << options.function << "() { return kAssets; }\n\n}  // namespace halvero::app\n";
  return std::move(out).str();
}

Status<> write_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return fail("cannot write " + partial.string());
  }
  fs::rename(partial, path, ec);
  if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
  return halvero::ok_unit;
}

Status<> run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return fail(options.error());
  auto files = collect(options->dist);
  if (!files) return fail(files.error());
  if (auto ok = compress_all(*files, options->quality); !ok) return ok;
  return write_file(options->output, generate(*files, *options));
}

}  // namespace

int main(int argc, char** argv) {
  if (auto ok = run(argc, argv); !ok) {
    std::cerr << "embed_assets: " << ok.error() << "\n";
    return 1;
  }
  return 0;
}
