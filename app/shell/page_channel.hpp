// Event channels from native code to the page. A channel argument arrives as the string
// "__CHANNEL__:<id>" (the id chosen by the page); each message sent on it is handed to the page's
// window.__HALVERO__.__deliver(id, index, payload) on the GTK main thread, in the order sent, as
// call arguments (never as script text built from the message).
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero::app {

// The numbering of one of the page's channels. The page numbers each channel's messages from 0
// for as long as it lives, whichever calls the channel is passed to, so the numbering belongs to
// the page, not to a call.
struct ChannelLine {
  std::mutex mutex;
  std::uint64_t next_index = 0;  // messages handed over so far
};

// The page as seen from any thread: the webview while it lives, which load of the page is
// showing (messages meant for a page that has since been replaced are dropped), and the
// numbering of its channels.
class PageLink {
 public:
  explicit PageLink(MainThread& main_thread) : main_thread_(main_thread) {}

  MainThread& main_thread() { return main_thread_; }
  // Any thread.
  std::uint64_t generation() const { return generation_.load(); }
  // The numbering of channel `id` of the page showing now.
  std::shared_ptr<ChannelLine> line(std::uint64_t id);

  // GTK main thread only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach();
  WebKitWebView* view() const { return view_; }
  // A new page has started to load: its channels start anew.
  void next_generation();

 private:
  MainThread& main_thread_;
  std::atomic<std::uint64_t> generation_{1};
  WebKitWebView* view_ = nullptr;
  std::mutex lines_mutex_;
  std::map<std::uint64_t, std::shared_ptr<ChannelLine>> lines_;
};

// The page's id out of a channel reference "__CHANNEL__:<id>" (decimal digits, no sign, below
// 2^53); fails with the reader's message.
Result<std::uint64_t> channel_id(const Json& value);

// A channel of the page, as one call uses it.
class PageChannel final : public ChannelSink {
 public:
  PageChannel(std::shared_ptr<PageLink> page, std::uint64_t id);

  // Any thread; never waits. False once the page that opened the channel has gone.
  bool deliver(std::string json) override;

  std::uint64_t id() const { return id_; }
  // Messages handed to the page on this channel so far, by any call.
  std::uint64_t sent() const;

 private:
  std::shared_ptr<PageLink> page_;
  std::uint64_t id_;
  std::uint64_t generation_;
  std::shared_ptr<ChannelLine> line_;
};

// The channels a call opened, so that its answer can say how many messages each carried.
class CallChannels {
 public:
  explicit CallChannels(std::shared_ptr<PageLink> page) : page_(std::move(page)) {}

  // Opens the channel that `value` refers to; fails with the reader's message.
  Result<EventChannel> open(const Json& value);
  // The answer's "events" member: {"<id>": messages handed over so far, ...}, as JSON text.
  std::string counts_json() const;

 private:
  std::shared_ptr<PageLink> page_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PageChannel>> channels_;
};

// The opener handed to the dispatcher with a call: every channel argument becomes a PageChannel
// counted in `channels`.
ChannelOpener page_channel_opener(std::shared_ptr<CallChannels> channels);

}  // namespace halvero::app
