/*
 * Turns a received body into the one form the interface can show, and writes the response record
 * as JSON. present_body fills the body fields of a ResponseData; the writers then only read the
 * record, nesting from single optional values up to the whole send answer. The body must be
 * presented before writing, or both body keys come out as null.
 */
#include "core/engine/response.hpp"

#include "core/base/base64.hpp"
#include "core/base/utf8.hpp"
#include "core/engine/body_decoding.hpp"

namespace halvero {
namespace {

// The key is written even when the value is absent; the null pointer stands for that.
void write_optional(JsonWriter& out, std::string_view key, const std::optional<std::string>& text) {
  out.key(key).optional_string(text ? &*text : nullptr);
}

}  // namespace

void present_body(ResponseData& response, std::optional<std::string_view> content_type, std::string bytes) {
  // Counted before the move below empties `bytes`, and before invalid UTF-8 is replaced: a text
  // body of the single byte FF counts as 1, though its U+FFFD takes three bytes in bodyText.
  response.decodedBytes = bytes.size();
  if (is_text_content_type(content_type, bytes)) {
    response.bodyText = into_valid_utf8(std::move(bytes));
    // The other form is cleared in both branches, so presenting a second body leaves no trace of
    // the first.
    response.bodyBase64.reset();
  } else {
    response.bodyText.reset();
    response.bodyBase64 = encode_base64(bytes);
  }
}

void write_response_data(JsonWriter& out, const ResponseData& response) {
  out.begin_object();
  out.key("status").number(response.status);
  out.key("statusText").string(response.statusText);
  out.key("httpVersion").string(response.httpVersion);
  out.key("headers");
  write_key_values(out, response.headers);
  write_optional(out, "bodyText", response.bodyText);
  out.key("bodyBase64");
  if (response.bodyBase64) {
    // Base64 has no character that JSON needs to escape, unlike the text fields around it.
    out.plain_string(*response.bodyBase64);
  } else {
    out.null();
  }
  out.key("sizeBytes").number(response.sizeBytes);
  out.key("decodedBytes").number(response.decodedBytes);
  out.key("truncated").boolean(response.truncated);
  write_optional(out, "contentType", response.contentType);
  out.key("timing");
  write_timings(out, response.timing);
  write_optional(out, "remoteAddr", response.remoteAddr);
  write_optional(out, "tlsVersion", response.tlsVersion);
  write_optional(out, "alpn", response.alpn);
  out.key("finalUrl").string(response.finalUrl);
  out.key("redirects");
  write_redirect_hops(out, response.redirects);
  out.key("rawRequest").string(response.rawRequest);
  out.key("rawResponseHead").string(response.rawResponseHead);
  out.end_object();
}

std::string to_json(const ResponseData& response) {
  std::string text;
  // The writer fills `text`, which is declared first and so outlives it.
  JsonWriter out(text);
  write_response_data(out, response);
  return text;
}

void write_send_answer(JsonWriter& out, const ResponseData& response, const RequestSpec& resolved) {
  out.begin_object();
  out.key("response");
  write_response_data(out, response);
  out.key("resolved");
  write_request_spec(out, resolved);
  out.end_object();
}

}  // namespace halvero
