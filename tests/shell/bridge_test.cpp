#include "app/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/shell/inject_script.hpp"
#include "app/shell/page_reply.hpp"
#include "core/engine/response.hpp"

namespace halvero::app {
namespace {

TEST(PageScript, PutsTheKeyInEveryPlaceholder) {
  EXPECT_EQ(page_script("a __HALVERO_KEY__ b __HALVERO_KEY__", "0f"), "a 0f b 0f");
  EXPECT_EQ(page_script("no placeholder", "0f"), "no placeholder");
  const std::string embedded = page_script(inject_script_template(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(embedded.find("__HALVERO_KEY__"), std::string::npos);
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
    EXPECT_TRUE(message.error().starts_with(c.error)) << c.text << ": " << message.error();
  }
}

TEST(BridgeKey, OnlyTheSameKeyMatches) {
  EXPECT_TRUE(keys_equal("00ff", "00ff"));
  EXPECT_FALSE(keys_equal("00ff", "00fe"));
  EXPECT_FALSE(keys_equal("00ff", "00ff0"));
  EXPECT_FALSE(keys_equal("", "00"));
}

TEST(ReplyEnvelope, CarriesTheAnswerAndTheChannelCounts) {
  EXPECT_EQ(Json::parse(reply_envelope("ok", R"({"a":[1,2]})", R"({"3":2})")),
            Json::parse(R"({"ok":{"a":[1,2]},"events":{"3":2}})"));
  EXPECT_EQ(Json::parse(reply_envelope("err", R"("no")", "{}")), Json::parse(R"({"err":"no","events":{}})"));
}

std::string send_answer(std::optional<std::string> body, std::optional<std::string> base64 = std::nullopt) {
  ResponseData response;
  response.status = 200;
  response.statusText = "OK";
  // Headers and the resolved request come before and after the body, and may spell its key.
  response.headers = {{"X-Decoy", R"({"bodyText":"not this"})", true}};
  response.bodyText = std::move(body);
  response.bodyBase64 = std::move(base64);
  RequestSpec resolved;
  resolved.name = "one";
  resolved.method = "POST";
  resolved.url = "http://127.0.0.1:9/x";
  resolved.body = R"({"bodyText":"nor this"})";
  std::string text;
  JsonWriter out(text);
  write_send_answer(out, response, resolved);
  return text;
}

TEST(ShelveSendBody, MovesTheBodyOntoTheShelfAndNamesItsUrl) {
  const std::string bodies[] = {
      std::string(3000, 'x'),
      "quotes \" and backslashes \\ \\\" end\\",
      std::string("controls \n\t\r\x01 and a NUL \0 inside", 32),
      "non-ASCII: caf\u00e9, \u4e2d\u6587, \U0001F600",
      "",
  };
  for (const std::string& body : bodies) {
    BodyShelf shelf;
    const std::string answer = send_answer(body);
    const Json shelved = Json::parse(shelve_send_body(answer, shelf));
    const Json& response = shelved["response"];
    EXPECT_TRUE(response["bodyText"].is_null());
    const std::string url = response["bodyUrl"].get<std::string>();
    std::smatch id;
    ASSERT_TRUE(std::regex_match(url, id, std::regex("halvero://localhost/__body/([0-9a-f]{32})"))) << url;
    // Everything else is as it was, in the same order.
    Json restored = shelved;
    restored["response"].erase("bodyUrl");
    restored["response"]["bodyText"] = body;
    EXPECT_EQ(restored, Json::parse(answer));
    EXPECT_EQ(shelf.take(id[1].str()), body);
    EXPECT_EQ(shelf.take(id[1].str()), std::nullopt) << "served once";
  }
}

TEST(ShelveSendBody, ReadsEveryEscapeOfAJsonString) {
  const struct {
    const char* literal;
    std::string text;
  } cases[] = {
      {R"("a\/b\b\f")", "a/b\b\f"},
      {R"("\u00e9\u4E2D \ud83d\ude00")", "\u00e9\u4e2d \U0001F600"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    BodyShelf shelf;
    const Json shelved = Json::parse(shelve_send_body(std::string(R"({"response":{"bodyText":)") + c.literal + "}}", shelf));
    const std::string url = shelved["response"]["bodyUrl"].get<std::string>();
    const auto body = shelf.take(url.substr(url.rfind('/') + 1));
    ASSERT_TRUE(body.has_value()) << c.literal;
    EXPECT_EQ(*body, c.text) << c.literal;
  }
}

TEST(ShelveSendBody, LeavesOtherAnswersAsTheyAre) {
  const std::string cases[] = {
      send_answer(std::nullopt, "AAEC"),            // a binary body travels as it is
      send_answer(std::nullopt),                    // no body at all
      R"({"ok":true})",                             // another command's answer
      R"({"response":{"status":200,"bodyText":"cut)",  // unterminated
      R"({"response":{"headers":[]},"bodyText":"outside the response"})",
      R"({"response":{"bodyText":"lone \ud83d surrogate"}})",
      R"({"response":{"bodyText":"unknown \x escape"}})",
      R"({"response":{"bodyText":"half an escape \u12"}})",
      std::string("{\"response\":{\"bodyText\":\"a raw NUL \0 is not JSON\"}}", 51),
  };
  for (const std::string& answer : cases) {
    BodyShelf shelf;
    EXPECT_EQ(shelve_send_body(answer, shelf), answer);
    EXPECT_EQ(shelf.size(), 0u) << answer;
  }
}

}  // namespace
}  // namespace halvero::app
