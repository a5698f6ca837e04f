/*
 * Checks what the program's own scheme answers, from a fixed set of assets and from a BodyShelf
 * whose entries can be fetched once. Expected bytes are read from the fixture folder on disk while
 * the answers come from the set generated out of it, so damage done by embedding shows up too. A
 * shelved text travels by id: put returns one, the test builds an address from it, and the first
 * GET spends it. The stream tests need a running GLib main loop, because their reads complete
 * through callbacks.
 */
#include "app/shell/scheme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace halvero::app {

// Must stay outside the unnamed namespace below: declared in there, it would be a different
// function that nothing defines.
const AssetSet& fixture_assets();  // generated from tests/fixtures/dist-sample by the build

namespace {

// Two directives, so that a test can see the hashes join the first and leave the second alone.
constexpr std::string_view kCsp = "default-src 'self'; img-src 'self'";

// The argument starts with a slash, like an asset key, and is appended as it is. A file that
// cannot be opened gives an empty string rather than an error, so a mistyped name shows up as a
// body mismatch.
std::string fixture_file(const std::string& relative) {
  std::ifstream file(std::string(HALVERO_SOURCE_DIR) + "/tests/fixtures/dist-sample" + relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Scheme, ServesThePageWithThePolicyCompletedByTheScriptHashes) {
  const auto answer = answer_request(fixture_assets(), kCsp, "GET", "halvero://localhost/index.html");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.mime, "text/html");
  EXPECT_EQ(answer.body, fixture_file("/index.html"));
  ASSERT_TRUE(answer.policy.has_value());
  const auto hashes = fixture_assets().page_hashes("/index.html");
  // Without this an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(hashes.empty());
  for (std::string_view hash : hashes) {
    EXPECT_NE(answer.policy->find(std::string(hash)), std::string::npos) << hash;
  }
  // The hashes extend default-src; the other directives stay as they were.
  EXPECT_TRUE(answer.policy->starts_with("default-src 'self' 'sha256-")) << *answer.policy;
  EXPECT_NE(answer.policy->find("; img-src 'self'"), std::string::npos);
}

TEST(Scheme, ServesOtherFilesByPathWithTheirTypeAndNoPolicy) {
  // The key is what remains of the address without scheme, host, query and fragment: "?v=1#top" in
  // the stylesheet row plays no part in the lookup.
  const struct {
    const char* uri;
    const char* key;
    const char* mime;
  } cases[] = {
      {"halvero://localhost/assets/index-Ab3d_9-Z.js", "/assets/index-Ab3d_9-Z.js", "text/javascript"},
      {"halvero://localhost/assets/index-Qw3rTy12.css?v=1#top", "/assets/index-Qw3rTy12.css", "text/css"},
      {"halvero://localhost/assets/geist-latin-wght-normal-0a1B2c3D.woff2",
       "/assets/geist-latin-wght-normal-0a1B2c3D.woff2", "font/woff2"},
      {"halvero://localhost/assets/empty.txt", "/assets/empty.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    const auto answer = answer_request(fixture_assets(), kCsp, "GET", c.uri);
    EXPECT_EQ(answer.status, 200) << c.uri;
    EXPECT_EQ(answer.mime, c.mime) << c.uri;
    EXPECT_EQ(answer.body, fixture_file(c.key)) << c.uri;
    EXPECT_FALSE(answer.policy.has_value()) << c.uri;
  }
}

TEST(Scheme, RefusesOtherMethodsHostsAndUnknownKeys) {
  // A wrong method gives 405 even for a page that exists; an address that names nothing gives 404.
  // The bare host does not fall back to /index.html, and the ".." row is refused although it would
  // resolve to a real page.
  const struct {
    const char* method;
    const char* uri;
    int status;
  } cases[] = {
      {"POST", "halvero://localhost/index.html", 405},
      {"HEAD", "halvero://localhost/index.html", 405},
      {"GET", "halvero://elsewhere/index.html", 404},
      {"GET", "halvero://localhost/missing.js", 404},
      {"GET", "halvero://localhost/", 404},
      {"GET", "halvero://localhost", 404},
      {"GET", "halvero://localhost/assets/../index.html", 404},
      {"GET", "other://localhost/index.html", 404},
  };
  for (const auto& c : cases) {
    const auto answer = answer_request(fixture_assets(), kCsp, c.method, c.uri);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.uri;
    EXPECT_FALSE(answer.policy.has_value());
  }
}

TEST(Scheme, TheFirstPageCarriesTheHeadersPolicyAsItsFirstHeadElement) {
  // A quote in the policy must not end the attribute early.
  constexpr std::string_view csp = "default-src 'self'; img-src \"x\"";
  const auto page = page_with_policy(fixture_assets(), csp, "halvero://localhost/index.html");
  ASSERT_TRUE(page.has_value());
  const auto served = answer_request(fixture_assets(), csp, "GET", "halvero://localhost/index.html");
  ASSERT_TRUE(served.policy.has_value());
  std::string escaped = *served.policy;
  // The search resumes where the replacement begins. That ends, because "&quot;" itself holds no
  // quote character to find again.
  for (auto at = escaped.find('"'); at != std::string::npos; at = escaped.find('"', at)) escaped.replace(at, 1, "&quot;");
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
  // Right after <head>, before anything that could load or run; the rest of the page unchanged.
  std::string expected = fixture_file("/index.html");
  // find gives the start of the tag and 6 is the length of "<head>", so the fixture page must hold
  // that tag without attributes.
  expected.insert(expected.find("<head>") + 6, meta);
  EXPECT_EQ(*page, expected);

  // No page of the scheme's, or no policy to carry: the window asks the scheme as before.
  EXPECT_FALSE(page_with_policy(fixture_assets(), csp, "halvero://localhost/missing.html").has_value());
  EXPECT_FALSE(page_with_policy(fixture_assets(), csp, "halvero://other/index.html").has_value());
  // This file exists, but a script is served without a policy, so there is none to write into it.
  EXPECT_FALSE(page_with_policy(fixture_assets(), csp, "halvero://localhost/assets/Diff-x7Y8z9Q0.js").has_value());
}

TEST(Scheme, ServesAShelvedBodyOrReplyOnceAsTextThatIsNotKept) {
  // A body is read at the page's pace; a reply, which the page reads whole, is not.
  for (const auto& [path, paced] : {std::pair<std::string, bool>{"__body/", true}, {"__reply/", false}}) {
    // A fresh shelf for each path, since the fetch below uses up the entry.
    BodyShelf shelf;
    const auto id = shelf.put("{\"a\":\"caf\u00e9\"}");
    ASSERT_TRUE(id.has_value());
    const std::string uri = "halvero://localhost/" + path + *id;
    // Another method neither gets nor spends it.
    EXPECT_EQ(answer_request(fixture_assets(), kCsp, "POST", uri, shelf).status, 405);
    const auto answer = answer_request(fixture_assets(), kCsp, "GET", uri, shelf);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.mime, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, "{\"a\":\"caf\u00e9\"}");
    EXPECT_FALSE(answer.store);
    EXPECT_EQ(answer.paced, paced) << path;
    EXPECT_FALSE(answer.policy.has_value());
    // By now the entry is spent, so the same address fails. The others fail too: no id, an id with
    // a digit added, and another host.
    for (const std::string& again : {uri, "halvero://localhost/" + path, uri + "0", "halvero://elsewhere/" + path + *id}) {
      EXPECT_EQ(answer_request(fixture_assets(), kCsp, "GET", again, shelf).status, 404) << again;
    }
  }
}

TEST(Scheme, AShelvedBodyNobodyFetchesIsReleasedWhenItIsOld) {
  BodyShelf shelf;
  // The times are passed in, so the test never waits for an entry to age.
  const auto start = BodyShelf::Clock::time_point();
  const auto old = shelf.put("old", start);
  const auto young = shelf.put("young", start + BodyShelf::kMaxAge / 2);
  ASSERT_TRUE(old && young);
  EXPECT_NE(*old, *young);
  // This put does the clearing. The old entry is exactly kMaxAge old and goes, so the limit itself
  // counts as too old; the young one is half that age and stays, which leaves two with the new
  // one.
  shelf.put("new", start + BodyShelf::kMaxAge);
  EXPECT_EQ(shelf.size(), 2u);
  EXPECT_EQ(shelf.take(*old), std::nullopt);
  EXPECT_EQ(shelf.take(*young), "young");
}

// Reads a stream to its end the way WebKit does: 8 KiB at a time, each read started from the
// last one's callback on the main loop.
struct Reading {
  GInputStream* stream;
  GMainLoop* loop;
  std::string out;
  // Filled while a read is under way, so the Reading must outlive each read; it sits on the stack
  // of read_as_webkit_does until the loop has quit.
  char buffer[8192];
  bool failed = false;
};

// Declared ahead because on_read and read_next call each other.
void read_next(Reading* reading);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reading = static_cast<Reading*>(data);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  // Zero is the end of the stream and a negative count an error. Both must quit the loop, or the
  // test would hang; only the error sets failed.
  if (n <= 0) {
    reading->failed = n < 0;
    g_main_loop_quit(reading->loop);
    return;
  }
  reading->out.append(reading->buffer, static_cast<std::size_t>(n));
  read_next(reading);
}

// Only starts a read and returns. The callback comes later from the main loop, so the chain of
// reads does not deepen the stack, and one read at a time uses the buffer.
void read_next(Reading* reading) {
  g_input_stream_read_async(reading->stream, reading->buffer, sizeof reading->buffer, G_PRIORITY_DEFAULT, nullptr,
                            on_read, reading);
}

std::string read_as_webkit_does(GInputStream* stream) {
  // The loop runs on the default main context, where the callbacks of reads started from this
  // thread arrive.
  Reading reading{stream, g_main_loop_new(nullptr, FALSE), {}, {}};
  read_next(&reading);
  g_main_loop_run(reading.loop);
  g_main_loop_unref(reading.loop);
  EXPECT_FALSE(reading.failed);
  return reading.out;
}

TEST(BodyStream, HandsOutTheWholeBodyAcrossItsPauses) {
  // Long enough for the stream to pause between turns; every byte value, at offsets that are
  // not a multiple of the reads.
  std::string body(16 * 1024 * 1024 + 3, '\0');
  // The term i / 8192 shifts the pattern by one for each 8 KiB block: byte 0 is 0, while byte 8192
  // is 57344 + 1, which masks to 1. A block that is repeated or out of order therefore differs
  // from its neighbour.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 8192) & 0xFF);
  GInputStream* stream = body_stream_new(body);
  EXPECT_EQ(read_as_webkit_does(stream), body);
  g_object_unref(stream);

  GInputStream* sync = body_stream_new("caf\u00e9");
  char buffer[16];
  gsize got = 0;
  // The same stream also serves blocking reads. The text is 5 bytes in UTF-8, so the end comes
  // before the 16-byte buffer is full, and that still counts as success.
  ASSERT_TRUE(g_input_stream_read_all(sync, buffer, sizeof buffer, &got, nullptr, nullptr));
  EXPECT_EQ(std::string(buffer, got), "caf\u00e9");
  g_object_unref(sync);
}

TEST(Scheme, OnlyItsOwnOriginIsLocal) {
  EXPECT_TRUE(is_local_uri("halvero://localhost/index.html"));
  EXPECT_TRUE(is_local_uri("halvero://localhost"));
  // The local origin is a prefix of this address, so comparing prefixes alone would wrongly accept
  // it.
  EXPECT_FALSE(is_local_uri("halvero://localhost.evil/index.html"));
  EXPECT_FALSE(is_local_uri("halvero://other/index.html"));
  EXPECT_FALSE(is_local_uri("https://localhost/index.html"));
  EXPECT_FALSE(is_local_uri("about:blank"));
}

}  // namespace
}  // namespace halvero::app
