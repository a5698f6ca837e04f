/*
 * Computes the Authorization value that answers an HTTP Digest challenge. digest_authorization
 * parses the challenge into a map with lower-case names, chooses the quality of protection, then
 * hashes in a fixed order: the credentials, the method and uri, and finally both results joined
 * with the nonce. The values that go into the hash are also written into the header, so the server
 * can repeat the calculation. A missing nonce or an unsupported algorithm ends it with an error.
 */
#include "core/auth/digest.hpp"

#include <map>
#include <optional>

#include "core/base/text.hpp"
#include "core/prepare/hashes.hpp"

namespace halvero {
namespace {

using Parameters = std::map<std::string, std::string>;

// Each answer counts as the first use of its nonce. The same text must go into the hash and the nc
// field, so both read this constant.
constexpr std::string_view kNonceCount = "00000001";

bool is_space_or_comma(char c) { return c == ',' || c == ' ' || (c >= '\t' && c <= '\r'); }

// Scans name=value pairs from left to right. In 'realm="a,b", qop=auth' the quotes protect the
// comma, giving realm a,b and qop auth. A repeated name keeps its last value.
Parameters parse_challenge(std::string_view challenge) {
  std::string_view text = trim_white_space(challenge);
  if (text.starts_with("Digest") || text.starts_with("digest")) text.remove_prefix(6);
  Parameters parameters;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_space_or_comma(text[at])) {
      ++at;
      continue;
    }
    const std::size_t equals = text.find('=', at);
    const std::string name = ascii_lower(trim_white_space(text.substr(at, equals - at)));
    std::string value;
    // Without another '=', the whole rest was taken as a name; it is stored with an empty value
    // and the loop ends.
    if (equals == std::string_view::npos) {
      at = text.size();
    } else if (equals + 1 < text.size() && text[equals + 1] == '"') {
      at = equals + 2;
      while (at < text.size() && text[at] != '"') {
        // A backslash is dropped and the character after it kept, so an escaped quote doesn't end
        // the value.
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        value.push_back(text[at]);
        ++at;
      }
      ++at;  // past the closing quote, or past the end
    } else {
      const std::size_t comma = text.find(',', equals + 1);
      const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
      value = std::string(text.substr(equals + 1, end - equals - 1));
      // Stops on the comma itself, which the separator test at the top of the loop then skips.
      at = end;
    }
    if (!name.empty()) parameters[name] = std::string(trim_white_space(value));
  }
  return parameters;
}

std::optional<std::string> parameter(const Parameters& parameters, const std::string& name) {
  const auto found = parameters.find(name);
  if (found == parameters.end()) return std::nullopt;
  return found->second;
}

// "auth" when offered, else "auth-int" when offered, else none.
std::optional<std::string> chosen_qop(const std::optional<std::string>& offered) {
  if (!offered) return std::nullopt;
  bool integrity = false;
  std::string_view rest = *offered;
  // Plain auth wins wherever it stands: for "auth-int, auth" the first option only sets the flag
  // and the second returns. auth-int can be settled on only once the list is exhausted.
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view option = trim_white_space(rest.substr(0, comma));
    if (option == "auth") return "auth";
    if (option == "auth-int") integrity = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (integrity) return "auth-int";
  return std::nullopt;
}

// Escapes quotes and backslashes, so a"b becomes "a\"b" and can't end the field early.
std::string quoted_string(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Expects the name in capitals, since the comparisons are exact. The session suffix is removed
// first, so MD5-SESS hashes with MD5.
Result<std::string, AuthError> digest_hash(std::string_view algorithm, std::string_view data) {
  std::string_view base = algorithm;
  while (base.ends_with("-SESS")) base.remove_suffix(5);
  if (base == "SHA-256") return lower_hex(sha256_digest(data));
  if (base == "MD5") return lower_hex(md5_digest(data));
  return fail(AuthError::message("Digest algorithm " + std::string(base) + " isn't supported (MD5, SHA-256)"));
}

Result<std::string, AuthError> digest_authorization(std::string_view challenge, std::string_view method,
                                                    std::string_view uri, std::string_view username,
                                                    std::string_view password, std::string_view client_nonce,
                                                    std::string_view body) {
  const Parameters parameters = parse_challenge(challenge);
  const std::optional<std::string> nonce = parameter(parameters, "nonce");
  if (!nonce) return fail(AuthError::message("The Digest challenge has no nonce"));
  const std::string realm = parameter(parameters, "realm").value_or("");
  const std::string algorithm = parameter(parameters, "algorithm").value_or("MD5");
  // Capitals are for comparing only; the header sends the algorithm back as the server spelled it,
  // or as MD5 when it named none.
  const std::string upper = ascii_upper(algorithm);
  const std::optional<std::string> qop = chosen_qop(parameter(parameters, "qop"));

  auto ha1 = digest_hash(upper, std::string(username) + ":" + realm + ":" + std::string(password));
  if (!ha1) return fail(std::move(ha1).error());
  // The session variants hash the first result again with both nonces, which ties it to this
  // exchange.
  if (upper.size() > 4 && upper.ends_with("-SESS")) {
    ha1 = digest_hash(upper, *ha1 + ":" + *nonce + ":" + std::string(client_nonce));
    if (!ha1) return fail(std::move(ha1).error());
  }
  std::string a2 = std::string(method) + ":" + std::string(uri);
  if (qop == "auth-int") {
    // Choosing between two hashes is enough here, because the credentials hash above has already
    // refused every other algorithm.
    a2 += ":" + lower_hex(upper.starts_with("SHA-256") ? sha256_digest(body) : md5_digest(body));
  }
  auto ha2 = digest_hash(upper, a2);
  if (!ha2) return fail(std::move(ha2).error());
  // With a qop, the count, client nonce and qop join the hash; without one, the older three-part
  // form is used. For that reason the header names those three fields only when qop is set.
  const std::string answered =
      qop ? *ha1 + ":" + *nonce + ":" + std::string(kNonceCount) + ":" + std::string(client_nonce) + ":" + *qop + ":" + *ha2
          : *ha1 + ":" + *nonce + ":" + *ha2;
  auto response = digest_hash(upper, answered);
  if (!response) return fail(std::move(response).error());

  std::string value = "Digest username=" + quoted_string(username) + ", realm=" + quoted_string(realm) + ", nonce=" + quoted_string(*nonce) +
                      ", uri=" + quoted_string(uri) + ", algorithm=" + algorithm + ", response=" + quoted_string(*response);
  if (qop) {
    value += ", qop=" + *qop + ", nc=" + std::string(kNonceCount) + ", cnonce=" + quoted_string(client_nonce);
  }
  // Opaque takes no part in the hash; it is handed back to the server only if the challenge had
  // it.
  if (const auto opaque = parameter(parameters, "opaque")) value += ", opaque=" + quoted_string(*opaque);
  return value;
}

}  // namespace halvero
