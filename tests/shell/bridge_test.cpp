#include "app/shell/bridge.hpp"

#include <gtest/gtest.h>

#include "app/shell/inject_script.hpp"
#include "app/shell/page_reply.hpp"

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

}  // namespace
}  // namespace halvero::app
