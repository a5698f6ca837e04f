/*
 * Finds embedded files by binary search, unpacks them on request and derives a media type from a
 * key's extension. The lookup is right only for entries in ascending byte order, and read goes
 * through it, so both need the exact key. Nothing is cached: each read decompresses again and
 * returns a string of its own.
 */
#include "app/config/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace halvero::app {

const AssetEntry* AssetSet::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  // lower_bound stops at the first key not less than the wanted one, which may be a neighbour:
  // among /a and /c, looking for /b lands on /c.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetSet::read(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  std::string bytes(entry->size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes produced, so a stream
  // that is too short shows up in the size test below.
  std::size_t decoded = bytes.size();
  const auto* stored = reinterpret_cast<const std::uint8_t*>(entry->brotli.data());
  auto result = BrotliDecoderDecompress(entry->brotli.size(), stored, &decoded,
                                        reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
  return bytes;
}

std::span<const std::string_view> AssetSet::page_hashes(std::string_view) const { return script_hashes_; }

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  static constexpr std::string_view kUnknown = "application/octet-stream";

  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: /v1.2/readme has its dot at 3 and its slash
  // at 5, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return kUnknown;
  std::string ext(key.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return kUnknown;
}

}  // namespace halvero::app
