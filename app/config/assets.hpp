// The interface's files as the program carries them: every file of the built interface stored
// brotli-compressed in a table sorted by key, plus the content-security-policy hashes of its
// scripts. The table is constant data made at build time (tools/embed_assets.cpp writes it);
// every operation here is read-only and safe from any thread without a lock.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvero::app {

struct AssetEntry {
  std::string_view key;     // the file's path from the web root: "/index.html", "/assets/index-1a2B.js"
  std::string_view brotli;  // the whole file as one brotli stream
  std::size_t size;         // the file's size before compression
};

class AssetSet {
 public:
  // `entries` sorted by key (byte order), keys unique; `script_hashes` ascending, each
  // "'sha256-<base64>'" over one script's uncompressed bytes.
  constexpr AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  // The file stored under exactly `key`, or none when no entry has that key. Keys are not
  // normalised: "index.html" (no leading "/") finds nothing.
  const AssetEntry* find(std::string_view key) const;

  // The file's bytes, decompressed; none when no entry has the key, or when its stream does not
  // decode to the recorded size (a damaged table, which the build never produces).
  std::optional<std::string> read(std::string_view key) const;

  // All entries in table order (ascending key).
  std::span<const AssetEntry> list() const { return entries_; }

  // The hashes to add to the policy when the page `key` is served: the script hashes, for any
  // key. Pages carry no inline scripts of their own (the build refuses one), so no page adds
  // hashes of its own.
  std::span<const std::string_view> page_hashes(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The built interface, compiled into the program (defined in the generated source).
const AssetSet& embedded_assets();

// The media type to serve a key with, chosen by its extension (case-insensitive); text types
// are given without a charset. Unknown extensions get "application/octet-stream".
std::string_view mime_type(std::string_view key);

}  // namespace halvero::app
