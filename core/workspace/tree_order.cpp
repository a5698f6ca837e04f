/*
 * Sorts the entries of one folder and works out the key under which its order list is kept. Each
 * sort first computes one key per entry and hands them to stable_sort_by, so ties keep their
 * incoming order. That lets the list sort run on top of the name sort.
 */
#include "core/workspace/tree_order.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "core/json/json.hpp"

namespace halvero {
namespace {

std::string unicode_lower(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the order the same on every machine; Turkish rules, for one, would lower
  // "I" to a dotless "ı".
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

// `keys[i]` must belong to `entries[i]`. Positions are sorted instead of entries, so the keys stay
// aligned: keys 2, 0, 2 give the order 1, 0, 2.
template <class Key>
void stable_sort_by(std::vector<TreeNode>& entries, const std::vector<Key>& keys) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<TreeNode> sorted;
  sorted.reserve(entries.size());
  for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : path) {
    // A trailing slash yields an empty last part; dropping it makes "/w/" and "/w" equal.
    if (part.empty() || part == ".") continue;
    parts.push_back(part.native());
  }
  return parts;
}

}  // namespace

void sort_by_lowercase_name(std::vector<TreeNode>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const TreeNode& entry : entries) keys.push_back(unicode_lower(entry.name));
  stable_sort_by(entries, keys);  // std::string compares as unsigned bytes: UTF-8 order
}

std::string folder_order_key(const std::filesystem::path& folder, const std::filesystem::path& root) {
  std::vector<std::string> parts = components(folder);
  const std::vector<std::string> root_parts = components(root);
  // Compares whole components, so "/work2" does not count as inside "/work".
  if (parts.size() >= root_parts.size() && std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  }
  std::string key;
  for (const std::string& part : parts) {
    if (part == "/") continue;
    if (!key.empty()) key += '/';
    key += lossy_utf8(part);
  }
  return key;
}

void sort_by_order_list(std::vector<TreeNode>& entries, std::span<const std::string> names) {
  std::vector<std::size_t> ranks;
  ranks.reserve(entries.size());
  for (const TreeNode& entry : entries) {
    const std::size_t slash = entry.path.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(entry.path)
                                                             : std::string_view(entry.path).substr(slash + 1);
    // A name not in the list gets `names.size()`, which is past every listed one. With the list b,
    // a the entries a, c, b rank 1, 2, 0 and come out as b, a, c.
    ranks.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), last) - names.begin()));
  }
  stable_sort_by(entries, ranks);
}

}  // namespace halvero
