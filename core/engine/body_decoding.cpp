#include "core/engine/body_decoding.hpp"

#include "core/base/text.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvero {
namespace {

// Decoders write into a buffer of this size and the output grows by what they produce, so no
// allocation is ever sized from what a compressed stream claims or from the limit.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kSniffBytes = 4096;

enum class Outcome { finished, truncated, failed };

// The decoded bytes, which stop growing at the limit.
class BoundedOutput {
 public:
  explicit BoundedOutput(std::size_t limit) : limit_(limit) {}

  // False when the bytes did not all fit: the output then holds exactly `limit` bytes.
  bool append(const unsigned char* data, std::size_t size) {
    const std::size_t room = limit_ - bytes_.size();
    bytes_.append(reinterpret_cast<const char*>(data), std::min(room, size));
    return size <= room;
  }

  void clear() { bytes_.clear(); }
  std::string take() { return std::move(bytes_); }

 private:
  std::size_t limit_;
  std::string bytes_;
};

bool starts_gzip_member(const unsigned char* data, std::size_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

// window_bits as inflateInit2 takes them: 15 + 16 gzip, 15 zlib, -15 raw deflate.
Outcome inflate_into(std::string_view input, int window_bits, BoundedOutput& out) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return Outcome::failed;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  const bool gzip = window_bits > 15;

  auto* next = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t unfed = input.size();
  std::vector<unsigned char> chunk(kChunkBytes);
  for (;;) {
    if (stream.avail_in == 0 && unfed > 0) {
      const auto feed = static_cast<uInt>(std::min<std::size_t>(unfed, UINT_MAX));
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = feed;
      next += feed;
      unfed -= feed;
    }
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (!out.append(chunk.data(), chunk.size() - stream.avail_out)) return Outcome::truncated;
    if (rc == Z_STREAM_END) {
      // A gzip body may hold several members one after the other; anything else after the
      // end of the stream is ignored.
      if (gzip && starts_gzip_member(stream.next_in, stream.avail_in) && inflateReset(&stream) == Z_OK) continue;
      return Outcome::finished;
    }
    // Z_BUF_ERROR here means the input ended before the stream did.
    if (rc != Z_OK) return Outcome::failed;
  }
}

Outcome brotli_into(std::string_view input, BoundedOutput& out) {
  const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return Outcome::failed;

  auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  std::size_t available_in = input.size();
  std::vector<std::uint8_t> chunk(kChunkBytes);
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    if (!out.append(chunk.data(), chunk.size() - available_out)) return Outcome::truncated;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return Outcome::finished;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all the input was given: the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return Outcome::failed;
    }
  }
}

enum class Coding { none, gzip, deflate, brotli };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

Coding coding_of(std::optional<std::string_view> content_encoding) {
  if (!content_encoding) return Coding::none;
  const std::string_view value = trimmed(*content_encoding);
  if (value == "gzip" || value == "x-gzip") return Coding::gzip;
  if (value == "deflate") return Coding::deflate;
  if (value == "br") return Coding::brotli;
  return Coding::none;
}

Outcome decode_into(Coding coding, std::string_view input, BoundedOutput& out) {
  switch (coding) {
    case Coding::gzip:
      return inflate_into(input, 15 + 16, out);
    case Coding::brotli:
      return brotli_into(input, out);
    case Coding::deflate: {
      // Servers disagree on what "deflate" means: the zlib format, or a bare deflate stream.
      const Outcome wrapped = inflate_into(input, 15, out);
      if (wrapped != Outcome::failed) return wrapped;
      out.clear();
      return inflate_into(input, -15, out);
    }
    case Coding::none:
      break;
  }
  return Outcome::failed;
}

// How a byte sequence fails to be UTF-8.
enum class Utf8 { valid, invalid, cut_at_end };

Utf8 check_utf8(std::string_view text) {
  std::size_t bad = 0;
  bool cut = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i, bad, &cut);
    if (n == 0) return cut ? Utf8::cut_at_end : Utf8::invalid;
    i += n;
  }
  return Utf8::valid;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

// The decision by the content type alone, when it makes one.
std::optional<bool> text_by_type(std::string_view content_type) {
  const std::string type = ascii_lower(content_type);
  if (type.starts_with("text/")) return true;
  if (contains_any(type, {"json", "xml", "javascript", "x-www-form-urlencoded", "graphql", "yaml"})) return true;
  if (starts_with_any(type, {"image/", "audio/", "video/"})) return false;
  if (contains_any(type, {"octet-stream", "pdf", "zip"})) return false;
  return std::nullopt;
}

bool text_by_content(std::string_view body) {
  const std::string_view sample = body.substr(0, kSniffBytes);
  if (sample.find('\0') != std::string_view::npos) return false;
  switch (check_utf8(sample)) {
    case Utf8::valid:
      return true;
    case Utf8::cut_at_end:
      // The sample, not the body, ended inside the character.
      return body.size() > sample.size();
    case Utf8::invalid:
      return false;
  }
  return false;
}

}  // namespace

DecodedBody decode_body(std::optional<std::string_view> content_encoding, std::string body, std::size_t max_output) {
  const Coding coding = coding_of(content_encoding);
  if (coding == Coding::none) return DecodedBody{std::move(body), false, false};

  BoundedOutput out(max_output);
  const Outcome outcome = decode_into(coding, body, out);
  if (outcome == Outcome::failed) return DecodedBody{std::move(body), false, false};
  return DecodedBody{out.take(), true, outcome == Outcome::truncated};
}

bool is_text_content_type(std::optional<std::string_view> content_type, std::string_view body) {
  if (content_type) {
    if (const std::optional<bool> decided = text_by_type(*content_type)) return *decided;
  }
  return text_by_content(body);
}

}  // namespace halvero
