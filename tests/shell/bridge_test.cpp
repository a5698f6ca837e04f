/*
 * Follows a page's call from end to end: the key is put into the script, the message is read back
 * as key, command and arguments, and the answer leaves in an envelope. The larger half is about
 * big bodies, which travel beside the JSON with a null in their place. There sent() makes the data
 * and written() the text with the body inside, the yardstick for the other routes. A plain reply
 * must get that very text, while shelving a text body leaves a URL that works once.
 */
#include "app/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "app/shell/inject_script.hpp"
#include "app/answer.hpp"
#include "app/commands/send.hpp"
#include "app/shell/page_reply.hpp"
#include "core/engine/response.hpp"

namespace halvero::app {
namespace {

TEST(PageScript, PutsTheKeyInEveryPlaceholder) {
  EXPECT_EQ(page_script("a __HALVERO_KEY__ b __HALVERO_KEY__", "0f"), "a 0f b 0f");
  EXPECT_EQ(page_script("no placeholder", "0f"), "no placeholder");
  const std::string embedded = page_script(inject_script_template(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(embedded.find("__HALVERO_KEY__"), std::string::npos);
  // The double quotes come from the template, as page_script puts in the bare key. A key of hex
  // digits cannot end that script string early.
  EXPECT_NE(embedded.find("\"00112233445566778899aabbccddeeff\""), std::string::npos);
}

TEST(BridgeMessage, ReadsKeyCommandAndArguments) {
  auto message = parse_bridge_message(R"({"key":"k","cmd":"open_workspace","args":{"root":"/w"}})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->key, "k");
  EXPECT_EQ(message->cmd, "open_workspace");
  EXPECT_EQ(message->args, Json::parse(R"({"root":"/w"})"));
  // Arguments may be left out, or be any JSON value (the dispatcher decides what it makes of them).
  EXPECT_EQ(parse_bridge_message(R"({"key":"k","cmd":"c"})")->args, Json::object());
  EXPECT_EQ(parse_bridge_message(R"({"key":"k","cmd":"c","args":[1]})")->args, Json::parse("[1]"));
}

TEST(BridgeMessage, RefusesWhatThePageScriptNeverSends) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"not json", "the call is not JSON"},
      {"[]", "the call is not a JSON object"},
      {R"({"cmd":"c"})", "the call has no key"},
      {R"({"key":1,"cmd":"c"})", "the call has no key"},
      {R"({"key":"k"})", "the call names no command"},
      {R"({"key":"k","cmd":null})", "the call names no command"},
  };
  for (const auto& c : cases) {
    auto message = parse_bridge_message(c.text);
    ASSERT_FALSE(message.ok()) << c.text;
    // Only the start is compared, so an error may go on with details, such as where the JSON
    // broke.
    EXPECT_TRUE(message.error().starts_with(c.error)) << c.text << ": " << message.error();
  }
}

TEST(BridgeKey, OnlyTheSameKeyMatches) {
  EXPECT_TRUE(keys_equal("00ff", "00ff"));
  EXPECT_FALSE(keys_equal("00ff", "00fe"));
  // The shorter key is a full prefix of the longer one here and in the empty case below, so a
  // comparison that stopped at the shorter length would let both through.
  EXPECT_FALSE(keys_equal("00ff", "00ff0"));
  EXPECT_FALSE(keys_equal("", "00"));
}

TEST(ReplyEnvelope, CarriesTheAnswerAndTheChannelCounts) {
  EXPECT_EQ(Json::parse(reply_envelope("ok", R"({"a":[1,2]})", R"({"3":2})")),
            Json::parse(R"({"ok":{"a":[1,2]},"events":{"3":2}})"));
  // The payload is JSON text already, not a plain string: the error carries its own quotes, and
  // without them the envelope would not parse.
  EXPECT_EQ(Json::parse(reply_envelope("err", R"("no")", "{}")), Json::parse(R"({"err":"no","events":{}})"));
}

// Keeps both inputs together, so that send_answer and write_send_answer are compared on the same
// data.
struct SentResponse {
  ResponseData response;
  RequestSpec resolved;
};

// At most one of the two is given by the tests; with both left out the response has no body.
SentResponse sent(std::optional<std::string> body, std::optional<std::string> base64 = std::nullopt) {
  SentResponse out;
  out.response.status = 200;
  out.response.statusText = "OK";
  // Headers and the resolved request come before and after the body, and may spell its key.
  out.response.headers = {{"X-Decoy", R"({"bodyText":null})", true},
                           {R"(,"bodyText":null)", "x", true},
                           {R"(,"bodyBase64":null)", "x", true}};
  out.response.bodyText = std::move(body);
  out.response.bodyBase64 = std::move(base64);
  out.resolved.name = "one";
  out.resolved.method = "POST";
  out.resolved.url = "http://127.0.0.1:9/x";
  // Inside a JSON string the quotes gain backslashes, so this decoy is written as
  // \"bodyText\":null and differs from the real field by those alone. Putting the body back must
  // not mistake one for the other.
  out.resolved.body = R"({"bodyText":null})";
  return out;
}

// The answer as the JSON writer writes it, body inside.
std::string written(const SentResponse& s) {
  std::string text;
  JsonWriter out(text);
  write_send_answer(out, s.response, s.resolved);
  return text;
}

// Keeps what it is given in lists rather than one slot, so a test sees a second call as well as
// the text.
class RecordingReply final : public Reply {
 public:
  void resolve(std::string json) override { resolved.push_back(std::move(json)); }
  void reject(std::string json) override { rejected.push_back(std::move(json)); }
  std::vector<std::string> resolved, rejected;
};

// Bodies from the size at which they go beside the answer, with everything a JSON string escapes.
std::vector<std::string> big_bodies() {
  // The second string needs its length, since a plain literal would end at the NUL: 9 characters,
  // 4 controls, 11 characters, the NUL and 7 more make 32.
  const std::string odd[] = {
      "quotes \" and backslashes \\ \\\" end\\",
      std::string("controls \n\t\r\x01 and a NUL \0 inside", 32),
      "non-ASCII: caf\u00e9, \u4e2d\u6587, \U0001F600",
  };
  std::vector<std::string> bodies;
  // Exactly the threshold, the smallest body that goes beside.
  bodies.push_back(std::string(kBodyAsideFrom, 'x'));
  // The odd text stands at both ends, so escapes meet the opening and closing quotes; one body
  // ends in a backslash.
  for (const std::string& text : odd) bodies.push_back(text + std::string(kBodyAsideFrom, 'y') + text);
  return bodies;
}

TEST(SendAnswer, ABigBodyTravelsBesideAndAPlainReplyGetsTheSameText) {
  for (const std::string& body : big_bodies()) {
    const SentResponse s = sent(body);
    Answer answer = send_answer(s.response, s.resolved);
    ASSERT_TRUE(answer.body.has_value());
    EXPECT_EQ(answer.body->text, body);
    EXPECT_LT(answer.json.size(), 1000u);
    EXPECT_TRUE(Json::parse(answer.json)["response"]["bodyText"].is_null());
    // halvero-invoke's reply has no way of its own: it prints what the writer would have written.
    auto reply = std::make_shared<RecordingReply>();
    ReplyOnce once(reply);
    // The answer is moved away here, so the checks on its parts come first.
    deliver(once, std::move(answer));
    ASSERT_EQ(reply->resolved.size(), 1u);
    // Compared as text, not as parsed JSON: the escaping must match byte for byte.
    EXPECT_EQ(reply->resolved[0], written(s)) << body.substr(0, 40);
  }
}

TEST(SendAnswer, SmallBinaryOrNoBodiesStayInside) {
  // One below the threshold for each kind of body, then no body and an empty one, which are
  // different inputs.
  const SentResponse cases[] = {
      sent(std::string(kBodyAsideFrom - 1, 'x')),
      sent(std::nullopt, std::string(kBodyAsideFrom - 1, 'A')),
      sent(std::nullopt),
      sent(""),
  };
  for (const SentResponse& s : cases) {
    const Answer answer = send_answer(s.response, s.resolved);
    EXPECT_TRUE(answer.resolved);
    EXPECT_FALSE(answer.body.has_value());
    EXPECT_EQ(answer.json, written(s));
  }
}

// A big base64 body goes beside too, for halvero-invoke; the window's page takes it inside.
TEST(SendAnswer, ABigBase64BodyTravelsBesideAndTheWindowPutsItBackInside) {
  // The tail adds the base64 characters that are neither letters nor digits.
  const SentResponse s = sent(std::nullopt, std::string(2 * kBodyAsideFrom, 'A') + "+/==");
  Answer answer = send_answer(s.response, s.resolved);
  ASSERT_TRUE(answer.body.has_value());
  EXPECT_TRUE(answer.body->base64);
  EXPECT_EQ(answer.body->text, *s.response.bodyBase64);
  EXPECT_LT(answer.json.size(), 1000u);
  const Json inside = Json::parse(answer.json)["response"];
  // With both fields null, the base64 flag is what tells which of them the text belongs to.
  EXPECT_TRUE(inside["bodyBase64"].is_null());
  EXPECT_TRUE(inside["bodyText"].is_null());
  BodyShelf shelf;
  // Nothing is moved here, because the same answer is delivered below.
  EXPECT_EQ(shelve_body(answer.json, *answer.body, shelf), written(s));
  auto reply = std::make_shared<RecordingReply>();
  ReplyOnce once(reply);
  deliver(once, std::move(answer));
  ASSERT_EQ(reply->resolved.size(), 1u);
  EXPECT_EQ(reply->resolved[0], written(s));
}

TEST(ShelveBody, MovesTheBodyOntoTheShelfAndNamesItsUrl) {
  for (const std::string& body : big_bodies()) {
    const SentResponse s = sent(body);
    Answer answer = send_answer(s.response, s.resolved);
    ASSERT_TRUE(answer.body.has_value());
    BodyShelf shelf;
    const Json shelved = Json::parse(shelve_body(std::move(answer.json), std::move(*answer.body), shelf));
    const Json& response = shelved["response"];
    EXPECT_TRUE(response["bodyText"].is_null());
    const std::string url = response["bodyUrl"].get<std::string>();
    std::smatch id;
    // The match points into url, so url has to outlive id.
    ASSERT_TRUE(std::regex_match(url, id, std::regex("halvero://localhost/__body/([0-9a-f]{32})"))) << url;
    // Everything else is as it was, in the same order.
    Json restored = shelved;
    restored["response"].erase("bodyUrl");
    // bodyText is already present as null, so this fills the field in place.
    restored["response"]["bodyText"] = body;
    EXPECT_EQ(restored, Json::parse(written(s)));
    EXPECT_EQ(shelf.take(id[1].str()), body);
    EXPECT_EQ(shelf.take(id[1].str()), std::nullopt) << "served once";
  }
}

TEST(ShelveReply, MovesTheWholeEnvelopeOntoTheShelfAndRepliesWithItsUrl) {
  std::string envelope = reply_envelope("ok", "\"" + std::string(2 * 1024 * 1024, 'x') + "\"", R"({"3":2})");
  // Copied first, so the last comparison does not depend on what shelve_reply leaves in envelope.
  const std::string whole = envelope;
  BodyShelf shelf;
  const auto reply = shelve_reply(envelope, shelf);
  // An empty result would mean the envelope was not shelved; at just over 2 MiB it has to be.
  ASSERT_TRUE(reply.has_value());
  const Json small = Json::parse(*reply);
  ASSERT_EQ(small.size(), 1u) << *reply;  // neither "ok" nor "err": the page fetches the reply
  const std::string url = small["shelved"].get<std::string>();
  std::smatch id;
  ASSERT_TRUE(std::regex_match(url, id, std::regex("halvero://localhost/__reply/([0-9a-f]{32})"))) << url;
  EXPECT_EQ(shelf.take(id[1].str()), whole);
  EXPECT_EQ(shelf.take(id[1].str()), std::nullopt) << "served once";
}

}  // namespace
}  // namespace halvero::app
