/*
 * Derives cache keys, keeps tokens in a map with an optional store behind it, puts a token on a
 * request and converts tokens to and from JSON. A lookup tries the map first and the store second,
 * and copies a token found in the store into the map. Saving and forgetting change the map first,
 * then the store. The mutex is released before each store call, so a slow store doesn't hold up
 * threads that need only the map.
 */
#include "core/auth/token.hpp"

#include <array>
#include <set>

#include "core/auth/auth_params.hpp"
#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/prepare/auth_error.hpp"
#include "core/prepare/hashes.hpp"

namespace halvero {
namespace {

constexpr std::array<std::string_view, 5> kStoredMembers = {"accessToken", "tokenType", "expiresAt", "refreshToken",
                                                            "scope"};

// Whether the top-level object names one of the stored members twice (the JSON layer keeps
// only the last value, so this is checked on the text). The text is known to parse.
bool repeats_a_stored_member(std::string_view text) {
  std::set<std::string> seen;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Keys of the top-level object are reported at depth 1, so a "scope" inside a nested object
    // (depth 2) doesn't count.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const std::string& name = parsed.get_ref<const std::string&>();
      for (const std::string_view member : kStoredMembers) {
        // insert reports false in `second` when the name is already in the set: in
        // {"scope":"a","scope":"b"} the first key passes and the second sets the flag.
        if (name == member && !seen.insert(name).second) repeated = true;
      }
    }
    return true;
  };
  // The parse is run for its callback; the value is not used, and false makes a syntax error give
  // a discarded value instead of an exception.
  const Json whole = Json::parse(text, watch, false);
  return repeated;
}

// A member that must be a string when present; false when it has another type.
bool read_optional_string(const Json& object, const char* name, std::optional<std::string>& out) {
  const auto found = object.find(name);
  // Null counts as absent because token_to_json writes absent members as null.
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

std::string token_cache_key(const StringMap& params) {
  std::string joined;
  bool first = true;
  // The order of the names is part of the key: changing it, or adding a name, gives other keys,
  // and tokens already stored are no longer found. A missing setting still keeps its place, so
  // grant "g" and client_id "c" alone join to "g|||c|||".
  for (const char* name : {"grant", "token_url", "auth_url", "client_id", "scope", "audience", "username"}) {
    if (!first) joined.push_back('|');
    first = false;
    joined.append(auth_param(params, name).value_or(""));
  }
  return "oauth2-" + lower_hex(sha256_digest(joined)).substr(0, 24);
}

// Expiry isn't looked at: a token past its expires_at is returned like any other, so that check is
// the caller's.
std::optional<Token> token_cache_get(TokenCache& cache, const std::string& key) {
  {
    std::lock_guard lock(cache.mutex);
    // The copy is made while the lock is held; a reference into the map could dangle once another
    // thread erases the entry.
    if (auto found = cache.tokens.find(key); found != cache.tokens.end()) return found->second;
  }
  if (!cache.store) return std::nullopt;
  std::optional<Token> loaded = cache.store->load_token(key);
  if (!loaded) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  cache.tokens.insert_or_assign(key, *loaded);
  return loaded;
}

void token_cache_put(TokenCache& cache, const std::string& key, const Token& token) {
  {
    std::lock_guard lock(cache.mutex);
    cache.tokens.insert_or_assign(key, token);
  }
  if (cache.store) cache.store->save_token(key, token);
}

Status<> token_cache_forget(TokenCache& cache, const std::string& key) {
  {
    std::lock_guard lock(cache.mutex);
    cache.tokens.erase(key);
  }
  if (!cache.store) return ok_unit;
  return cache.store->delete_token(key);
}

void apply_oauth2_token(RequestSpec& request, const StringMap& params, const Token& token) {
  // A missing token_in compares unequal to "query", so the header is the default.
  if (auth_param(params, "token_in") == "query") {
    const std::string name = auth_param(params, "token_param").value_or("access_token");
    request.url = append_query_param(request.url, name, token.access_token);
    return;
  }
  std::string prefix;
  if (auto set = auth_param(params, "token_prefix")) {
    prefix = std::move(*set);
  } else {
    // "BEARER" and "bearer" both become "Bearer"; another type, such as "MAC", is kept as the
    // server spelled it.
    prefix = equal_ignoring_ascii_case(token.token_type, "bearer") ? "Bearer" : token.token_type;
  }
  const std::string value = prefix + " " + token.access_token;
  // With an empty prefix the value starts with the joining space (" abc"), which the trim removes.
  set_header(request.headers, "Authorization", std::string(trim_white_space(value)));
}

std::string token_to_json(const Token& token) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("accessToken").string(token.access_token);
  writer.key("tokenType").string(token.token_type);
  writer.key("expiresAt");
  if (token.expires_at) {
    writer.number(*token.expires_at);
  } else {
    writer.null();
  }
  writer.key("refreshToken").optional_string(token.refresh_token ? &*token.refresh_token : nullptr);
  writer.key("scope").optional_string(token.scope ? &*token.scope : nullptr);
  writer.end_object();
  return out;
}

std::optional<Token> token_from_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  if (repeats_a_stored_member(text)) return std::nullopt;
  const auto access = object.find("accessToken");
  const auto type = object.find("tokenType");
  if (access == object.end() || !access->is_string() || type == object.end() || !type->is_string()) {
    return std::nullopt;
  }
  Token token{access->get<std::string>(), type->get<std::string>(), std::nullopt, std::nullopt, std::nullopt};
  if (const auto expires = object.find("expiresAt"); expires != object.end() && !expires->is_null()) {
    // Negative numbers are held as signed, and 1.5, 1e3 or an integer above 2^64 - 1 as floating
    // point, so this one test rejects them all.
    if (!expires->is_number_unsigned()) return std::nullopt;
    token.expires_at = expires->get<std::uint64_t>();
  }
  if (!read_optional_string(object, "refreshToken", token.refresh_token)) return std::nullopt;
  if (!read_optional_string(object, "scope", token.scope)) return std::nullopt;
  return token;
}

}  // namespace halvero
