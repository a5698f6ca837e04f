#include "app/shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace halvero::app {
namespace {

// Keeps what is posted instead of running it: these tests look at what the channels queue.
class HeldMainThread final : public MainThread {
 public:
  void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
  std::vector<std::function<void()>> posted;
};

TEST(ChannelReference, ReadsThePagesId) {
  EXPECT_EQ(*channel_id(Json("__CHANNEL__:0")), 0u);
  EXPECT_EQ(*channel_id(Json("__CHANNEL__:42")), 42u);
  // 2^53 - 1, the largest accepted id; the list below refuses the number right after it.
  EXPECT_EQ(*channel_id(Json("__CHANNEL__:9007199254740991")), 9007199254740991u);
  // Nearly all of these are one slip from a valid reference: no digits, a sign, a trailing letter,
  // a space, the wrong case. A bare number or null is refused as well, with an error and no
  // exception.
  for (const Json& bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:-1"), Json("__CHANNEL__:1x"),
                          Json("__CHANNEL__:9007199254740992"), Json("__CHANNEL__: 1"), Json("__channel__:1"),
                          Json("1"), Json(1), Json(nullptr)}) {
    auto id = channel_id(bad);
    // Has to be an ASSERT: the next line reads the error, which is there only when the id was
    // refused.
    ASSERT_FALSE(id.ok()) << bad.dump();
    EXPECT_NE(id.error().find("channel reference"), std::string::npos) << id.error();
  }
}

TEST(PageChannel, NumbersMessagesAndQueuesEachForTheMainThread) {
  HeldMainThread main;
  auto page = std::make_shared<PageLink>(main);
  auto channels = std::make_shared<CallChannels>(page);
  auto opener = page_channel_opener(channels);
  auto first = opener(Json("__CHANNEL__:7"), "onEvent");
  auto second = opener(Json("__CHANNEL__:9"), "onHit");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(first->send("1"));
  EXPECT_TRUE(first->send("2"));
  EXPECT_TRUE(second->send("3"));
  // send has already returned true although nothing has run yet: success means queued, not
  // delivered.
  EXPECT_EQ(main.posted.size(), 3u);
  // The keys are the page's ids and the values the messages sent: two on 7, one on 9. Comparing
  // parsed JSON leaves spacing and key order out of it.
  EXPECT_EQ(Json::parse(channels->counts_json()), Json::parse(R"({"7":2,"9":1})"));
  // No webview: the queued deliveries find no page and do nothing.
  for (auto& work : main.posted) work();
}

TEST(PageChannel, AChannelNamedTwiceInOneCallIsOneChannel) {
  HeldMainThread main;
  auto page = std::make_shared<PageLink>(main);
  CallChannels channels(page);
  auto a = channels.open(Json("__CHANNEL__:5"));
  auto b = channels.open(Json("__CHANNEL__:5"));
  a->send("1");
  b->send("2");
  // Both handles feed one count. Separate channels would each have numbered their message as the
  // first, and the result would be 1.
  EXPECT_EQ(Json::parse(channels.counts_json()), Json::parse(R"({"5":2})"));
}

TEST(PageChannel, KeepsOneNumberingAcrossTheCallsItIsPassedTo) {
  // The page numbers a channel's messages for as long as it lives: a listener channel passed to
  // two calls must not start again at 0 for the second, or the page drops its messages.
  HeldMainThread main;
  auto page = std::make_shared<PageLink>(main);
  CallChannels first(page), second(page);
  first.open(Json("__CHANNEL__:4"))->send("1");
  first.open(Json("__CHANNEL__:4"))->send("2");
  second.open(Json("__CHANNEL__:4"))->send("3");
  // The second call sent a single message but reports 3, because the count is the channel's
  // running number on this page, not the sends of one call.
  EXPECT_EQ(Json::parse(second.counts_json()), Json::parse(R"({"4":3})"));
  // A new page numbers its channels afresh.
  page->next_generation();
  CallChannels third(page);
  third.open(Json("__CHANNEL__:4"))->send("1");
  EXPECT_EQ(Json::parse(third.counts_json()), Json::parse(R"({"4":1})"));
}

TEST(PageChannel, StopsOnceThePageIsReplaced) {
  HeldMainThread main;
  auto page = std::make_shared<PageLink>(main);
  CallChannels channels(page);
  auto channel = channels.open(Json("__CHANNEL__:1"));
  EXPECT_TRUE(channel->send("1"));
  page->next_generation();
  // The handle was opened before the page changed, so it is refused for good: nothing more is
  // posted, and the count stays at 1.
  EXPECT_FALSE(channel->send("2"));
  EXPECT_EQ(main.posted.size(), 1u);
  EXPECT_EQ(Json::parse(channels.counts_json()), Json::parse(R"({"1":1})"));
}

TEST(PageChannel, CountsEverySendFromManyThreads) {
  std::mutex posted;
  // Post is called from four threads at once here, so this one takes a lock; the unlocked vector
  // of HeldMainThread would be a data race.
  class LockedMainThread final : public MainThread {
   public:
    explicit LockedMainThread(std::mutex& m) : m_(m) {}
    void post(std::function<void()>) override {
      std::lock_guard lock(m_);
      ++count;
    }
    std::mutex& m_;
    int count = 0;
  } locked(posted);
  auto page = std::make_shared<PageLink>(locked);
  CallChannels channels(page);
  auto channel = channels.open(Json("__CHANNEL__:3"));
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) channel->send("0");
    });
  }
  // The joins must come before the checks, since count is read there without the lock. Four
  // threads with 500 sends each give 2000.
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(locked.count, 2000);
  EXPECT_EQ(Json::parse(channels.counts_json()), Json::parse(R"({"3":2000})"));
}

}  // namespace
}  // namespace halvero::app
