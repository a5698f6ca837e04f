/*
 * Compresses known bodies with zlib and the brotli encoder, passes them to decode_body, and
 * compares the bytes and the decoded and truncated flags that come back. A Producer supplies input
 * by offset, so the same encoder loops serve whole strings and a run of zeros too large to hold at
 * once. A stream that fails to decode must come back unchanged. The last two tests call
 * is_text_content_type, which goes by the content type first and by the bytes when the type
 * settles nothing.
 */
#include "core/engine/body_decoding.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvero {
namespace {

// Compresses `total` bytes produced in pieces by `piece`, without holding them all at once.
using Producer = std::function<std::string(std::size_t offset)>;

// window_bits as deflateInit2 takes them: 15 + 16 gzip, 15 zlib, -15 raw deflate.
std::string deflate_with(int window_bits, const Producer& piece, std::size_t total) {
  // With total 0 the first round already asks for Z_FINISH and piece is never called. Below total,
  // piece must return at least one byte, or the outer loop makes no progress.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  std::vector<unsigned char> buffer(64 * 1024);
  std::size_t offset = 0;
  int rc = Z_OK;
  do {
    std::string input = offset < total ? piece(offset) : std::string();
    input.resize(std::min(input.size(), total - offset));
    offset += input.size();
    const int flush = offset >= total ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    // A full output buffer means deflate may hold more, so it is called again. Space left over
    // means the input is used up, which it must be before the next round destroys it.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (rc != Z_STREAM_END);
  deflateEnd(&stream);
  return out;
}

std::string brotli_with(const Producer& piece, std::size_t total) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
  std::string out;
  std::size_t offset = 0;
  for (;;) {
    std::string input = offset < total ? piece(offset) : std::string();
    input.resize(std::min(input.size(), total - offset));
    offset += input.size();
    const BrotliEncoderOperation op = offset >= total ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    std::size_t available_in = input.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    do {
      // With no output space offered, the encoder keeps its output inside until
      // BrotliEncoderTakeOutput hands it over. That pointer holds only until the next encoder
      // call, so the bytes are appended at once.
      std::size_t available_out = 0;
      EXPECT_TRUE(BrotliEncoderCompressStream(state, op, &available_in, &next_in, &available_out, nullptr, nullptr));
      std::size_t size = 0;
      const std::uint8_t* produced = BrotliEncoderTakeOutput(state, &size);
      out.append(reinterpret_cast<const char*>(produced), size);
    } while (available_in > 0 || BrotliEncoderHasMoreOutput(state));
    if (op == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(state)) break;
  }
  BrotliEncoderDestroyInstance(state);
  return out;
}

// Captures the string by reference, so data must outlive the producer; the wrappers below use it
// within a single call.
Producer all_of(const std::string& data) {
  return [&data](std::size_t offset) { return data.substr(offset); };
}

std::string gzip(const std::string& data) { return deflate_with(15 + 16, all_of(data), data.size()); }
std::string zlib_wrapped(const std::string& data) { return deflate_with(15, all_of(data), data.size()); }
std::string raw_deflate(const std::string& data) { return deflate_with(-15, all_of(data), data.size()); }
std::string brotli(const std::string& data) { return brotli_with(all_of(data), data.size()); }

// Text and pseudo-random bytes, longer than one decoding chunk.
std::string sample_body() {
  std::string body;
  // The fixed seed and wrapping unsigned arithmetic give the same bytes on every run. The top byte
  // is used because the low bits of such a generator repeat after short cycles.
  std::uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    body += "line " + std::to_string(i) + " of the response body\n";
    for (int k = 0; k < 40; ++k) {
      state = state * 1103515245u + 12345u;
      body.push_back(static_cast<char>(state >> 24));
    }
  }
  // The size is 120,000 generated bytes (3000 times 40) plus 91,890 of text (27 fixed characters a
  // line and 10,890 digits), 211,890 in all.
  return body;
}

constexpr std::size_t kLimit = 100 * 1024 * 1024;

struct CodingCase {
  const char* encoding;
  std::string (*compress)(const std::string&);
};

TEST(DecodeBody, EachCodingRoundTrips) {
  const std::string body = sample_body();
  ASSERT_GT(body.size(), 200'000u);
  // Both forms of deflate arrive under one name, so the decoder has to tell the zlib wrapper from
  // a raw stream by the data. Blanks around a name are ignored.
  const CodingCase cases[] = {{"gzip", gzip},          {"x-gzip", gzip}, {" gzip\t", gzip},
                              {"deflate", zlib_wrapped}, {"deflate", raw_deflate}, {"br", brotli}};
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string compressed = c.compress(body);
    ASSERT_LT(compressed.size(), body.size());
    const DecodedBody decoded = decode_body(c.encoding, compressed, kLimit);
    EXPECT_TRUE(decoded.decoded);
    EXPECT_FALSE(decoded.truncated);
    EXPECT_TRUE(decoded.bytes == body) << "decoded " << decoded.bytes.size() << " bytes";
  }
}

TEST(DecodeBody, GzipMembersOneAfterAnotherAreAllDecoded) {
  // Each call makes a complete stream with its own header and trailer; a decoder that stopped at
  // the first end would return just "first, ".
  const DecodedBody decoded = decode_body("gzip", gzip("first, ") + gzip("second"), kLimit);
  EXPECT_TRUE(decoded.decoded);
  EXPECT_EQ(decoded.bytes, "first, second");
}

TEST(DecodeBody, OtherCodingsLeaveTheBodyAsReceived) {
  // The body is real gzip, so decoding it by mistake would show as changed bytes. Upper-case GZIP
  // and the list "gzip, br" count as unknown.
  const std::string compressed = gzip(sample_body());
  const std::optional<std::string_view> encodings[] = {std::nullopt, "",         "identity", "gzip, br",
                                                       "GZIP",       "compress", "zstd"};
  for (const auto& encoding : encodings) {
    SCOPED_TRACE(encoding ? std::string(*encoding) : "(none)");
    const DecodedBody decoded = decode_body(encoding, compressed, kLimit);
    EXPECT_FALSE(decoded.decoded);
    EXPECT_FALSE(decoded.truncated);
    EXPECT_TRUE(decoded.bytes == compressed);
  }
}

TEST(DecodeBody, ACorruptOrCutStreamComesBackExactlyAsReceived) {
  const std::string body = sample_body();
  // Takes the data by value, so the compressed strings stay intact for the other cases. XOR with a
  // nonzero mask changes any byte.
  auto flipped = [](std::string data, std::size_t at) {
    data[at] = static_cast<char>(data[at] ^ 0x55);
    return data;
  };
  const std::string gzipped = gzip(body);
  const std::string brotlied = brotli(body);
  const std::string wrapped = zlib_wrapped(body);
  struct Case {
    const char* name;
    const char* encoding;
    std::string input;
  };
  // A gzip stream ends with a four-byte CRC and a four-byte length, so size - 6 hits the third CRC
  // byte: the data decodes in full before the mismatch shows, and that output must still be
  // dropped. Cutting 10 bytes off the zlib stream removes its four-byte checksum and six bytes of
  // data.
  const Case cases[] = {
      {"gzip, damaged data", "gzip", flipped(gzipped, gzipped.size() / 2)},
      {"gzip, damaged checksum", "gzip", flipped(gzipped, gzipped.size() - 6)},
      {"gzip, cut short", "gzip", gzipped.substr(0, gzipped.size() / 2)},
      {"gzip, not gzip at all", "gzip", "plain text, not compressed"},
      {"deflate, damaged in both readings", "deflate", flipped(wrapped, wrapped.size() / 3)},
      {"deflate, cut short", "deflate", wrapped.substr(0, wrapped.size() - 10)},
      {"brotli, not brotli at all", "br", "not brotli at all"},  // brotli has no checksum to catch a flipped byte
      {"brotli, cut short", "br", brotlied.substr(0, brotlied.size() / 2)},
      {"brotli, empty", "br", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedBody decoded = decode_body(c.encoding, c.input, kLimit);
    EXPECT_FALSE(decoded.decoded);
    EXPECT_FALSE(decoded.truncated);
    EXPECT_TRUE(decoded.bytes == c.input);
  }
}

TEST(DecodeBody, OutputStopsAtTheLimitAndKeepsThePrefix) {
  const std::string body = sample_body();
  const CodingCase cases[] = {{"gzip", gzip}, {"deflate", raw_deflate}, {"br", brotli}};
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string compressed = c.compress(body);

    // The limit is inclusive, so a full output is not enough to set truncated: the decoder has to
    // find out whether anything follows.
    const DecodedBody exact = decode_body(c.encoding, compressed, body.size());
    EXPECT_FALSE(exact.truncated) << "a body exactly at the limit is whole";
    EXPECT_TRUE(exact.bytes == body);

    // One byte less sets truncated, yet decoded stays true: reaching the limit is not treated as
    // damage.
    const DecodedBody cut = decode_body(c.encoding, compressed, body.size() - 1);
    EXPECT_TRUE(cut.decoded);
    EXPECT_TRUE(cut.truncated);
    EXPECT_TRUE(cut.bytes == body.substr(0, body.size() - 1));

    const DecodedBody small = decode_body(c.encoding, compressed, 1000);
    EXPECT_TRUE(small.truncated);
    EXPECT_TRUE(small.bytes == body.substr(0, 1000));
  }
}

long peak_resident_kib() {
  // ru_maxrss is a high-water mark, in KiB on Linux. It never falls, so a difference shows only
  // growth beyond the earlier peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// About 100 KiB of gzip (or less of brotli) that would expand to 100 MiB of zeros.
TEST(DecodeBody, ACompressionBombTakesOnlyAboutTheLimitInMemory) {
  constexpr std::size_t kExpanded = 100 * 1024 * 1024;
  constexpr std::size_t kSmallLimit = 1024 * 1024;
  // Ignores the offset: 100 equal pieces of 1 MiB make kExpanded. Holding one piece at a time
  // keeps the building from raising the peak by 100 MiB, which would hide growth while decoding.
  const Producer zeros = [](std::size_t) { return std::string(1024 * 1024, '\0'); };
  struct Bomb {
    const char* encoding;
    std::string bytes;
  };
  const Bomb bombs[] = {{"gzip", deflate_with(15 + 16, zeros, kExpanded)},
                        {"deflate", deflate_with(15, zeros, kExpanded)},
                        {"br", brotli_with(zeros, kExpanded)}};
  // Deflate shrinks data by at most about 1032 to 1, so 104,857,600 zeros need roughly 102,000
  // bytes, below the 153,600 allowed.
  ASSERT_LT(bombs[0].bytes.size(), 150u * 1024);

  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.encoding);
    const long before = peak_resident_kib();
    const DecodedBody decoded = decode_body(bomb.encoding, bomb.bytes, kSmallLimit);
    const long grown_kib = peak_resident_kib() - before;
    EXPECT_TRUE(decoded.decoded);
    EXPECT_TRUE(decoded.truncated);
    EXPECT_EQ(decoded.bytes.size(), kSmallLimit);
    EXPECT_EQ(decoded.bytes.find_first_not_of('\0'), std::string::npos);
    // Decoding everything would raise the peak by 100 MiB or more.
    EXPECT_LT(grown_kib, 32 * 1024);
  }
}

struct TextCase {
  std::optional<std::string_view> content_type;
  std::string body;
  bool text;
};

TEST(IsTextContentType, TheTypeDecidesBeforeTheBytes) {
  // The explicit length 10 keeps the two trailing NULs, which a plain literal would lose. By its
  // bytes this body is not text, so a true result can only come from the type.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0", 10);
  const TextCase cases[] = {
      {"text/plain", binary, true},
      {"TEXT/HTML", binary, true},
      {"application/vnd.api+json; charset=utf-8", binary, true},
      {"image/svg+xml", binary, true},  // "xml" is looked for before "image/"
      {"application/javascript", binary, true},
      {"application/x-www-form-urlencoded", binary, true},
      {"application/graphql", binary, true},
      {"application/x-yaml", binary, true},
      {"image/png", "plain ascii", false},
      {"audio/mpeg", "plain ascii", false},
      {"video/mp4", "plain ascii", false},
      {"application/octet-stream", "plain ascii", false},
      {"application/pdf", "plain ascii", false},
      {"application/zip", "plain ascii", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(*c.content_type));
    EXPECT_EQ(is_text_content_type(c.content_type, c.body), c.text);
  }
}

TEST(IsTextContentType, OtherwiseTheFirst4096BytesDecide) {
  // One byte short of the 4096-byte sample, so the first byte appended becomes the sample's last.
  const std::string a4095(4095, 'a');
  // A character cut by the sample's end is accepted, since its rest lies beyond: after a4095, \xc3
  // is byte 4096 and \xa9 byte 4097. The same lead byte ending "abc\xc3" is refused, because no
  // more body follows.
  const TextCase cases[] = {
      {std::nullopt, "", true},
      {std::nullopt, "plain ascii", true},
      {"application/x-custom", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"application/x-custom", std::string("a\0b", 3), false},
      {std::nullopt, a4095 + "a" + std::string(1, '\0'), true},  // NUL past the sample
      {std::nullopt, a4095 + std::string(1, '\0'), false},        // NUL as the sample's last byte
      {std::nullopt, "\xff", false},
      {std::nullopt, "\xc0\xaf", false},      // overlong
      {std::nullopt, "\xed\xa0\x80", false},  // surrogate
      {std::nullopt, "\xf4\x90\x80\x80", false},  // past U+10FFFF
      {std::nullopt, "abc\xc3", false},            // the body itself ends inside a character
      {std::nullopt, a4095 + "\xc3\xa9 more", true},  // the sample ends inside one
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(is_text_content_type(cases[i].content_type, cases[i].body), cases[i].text);
  }
}

}  // namespace
}  // namespace halvero
