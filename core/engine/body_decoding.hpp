// Undoing a response's content coding, and deciding whether a body is shown as text or as
// base64. Both are pure functions over bytes held in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvero {

struct DecodedBody {
  std::string bytes;
  // A content coding was undone: `bytes` is the decoded body (or its first bytes, when
  // truncated). False when `bytes` is the body exactly as received.
  bool decoded = false;
  // The decoded body was longer than the limit: `bytes` holds its first `max_output` bytes.
  bool truncated = false;
};

// Decodes "br" (brotli), "gzip" and "x-gzip" (gzip) and "deflate" (the zlib format, or raw
// deflate when the zlib format fails). The coding is trimmed of white space and compared
// exactly, so the caller passes it in lower case. No coding, "identity", any other coding and
// a list of several codings give the body back unchanged.
//
// Decoding stops once `max_output` bytes have come out, so a small compressed body cannot make
// the program hold more than about `max_output` bytes; what came out is kept and marked
// truncated. Failure: a corrupt or incomplete stream (before the limit is reached) gives the
// body back exactly as received, with `decoded` false; nothing is reported.
DecodedBody decode_body(std::optional<std::string_view> content_encoding, std::string body, std::size_t max_output);

// Whether the body is shown as text (true) or as base64 (false), first by the content type
// (lower-cased, parameters included): "text/..." and types naming json, xml, javascript,
// x-www-form-urlencoded, graphql or yaml are text; "image/...", "audio/...", "video/..." and
// types naming octet-stream, pdf or zip are not. Otherwise the first 4096 bytes decide: text
// when they hold no NUL byte and are valid UTF-8 (a character cut by the 4096-byte sample of a
// longer body counts as valid). An empty body is text. Never fails.
bool is_text_content_type(std::optional<std::string_view> content_type, std::string_view body);

}  // namespace halvero
