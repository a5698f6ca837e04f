/*
 * Carries JSON messages from any thread to numbered channels of the page. CallChannels reads the
 * reference and makes a PageChannel, which gets its numbering from the PageLink; deliver takes an
 * index and posts the message, and the posted work calls the page's script on the main thread. The
 * generation ties this together: a channel remembers the one it was opened under, and a new page
 * load or a detach raises it, which stops later sends and messages still queued.
 */
#include "app/shell/page_channel.hpp"

#include <charconv>

namespace halvero::app {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// 2^53 - 1 = 9007199254740991, up to which a script number holds each integer exactly; a larger id
// could reach the page as a different one.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
constexpr const char* kDeliverBody = "window.__HALVERO__.__deliver(id, index, payload)";

// The payload travels as a GVariant string that owns the message text, so a large message is
// not copied on its way to WebKit.
GVariant* owned_string_variant(std::string text) {
  auto* owned = new std::string(std::move(text));
  // GVariant wants the string's terminating zero inside the data.
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

void call_deliver(WebKitWebView* view, std::uint64_t id, std::uint64_t index, std::string payload) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_int64(static_cast<gint64>(id)));
  g_variant_builder_add(&arguments, "{sv}", "index", g_variant_new_int64(static_cast<gint64>(index)));
  g_variant_builder_add(&arguments, "{sv}", "payload", owned_string_variant(std::move(payload)));
  webkit_web_view_call_async_javascript_function(view, kDeliverBody, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::shared_ptr<ChannelLine> PageLink::line(std::uint64_t id) {
  std::lock_guard lock(lines_mutex_);
  auto& line = lines_[id];
  if (!line) line = std::make_shared<ChannelLine>();
  return line;
}

void PageLink::detach() {
  view_ = nullptr;
  next_generation();
}

// Clears only the map: channels still open keep their old line through the shared_ptr, while the
// new page's channels count from 0 again.
void PageLink::next_generation() {
  std::lock_guard lock(lines_mutex_);
  generation_.fetch_add(1);
  lines_.clear();
}

Result<std::uint64_t> channel_id(const Json& value) {
  constexpr std::string_view expected = "a channel reference \"__CHANNEL__:<id>\"";
  if (!value.is_string()) return fail(invalid_type(value, expected));
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return fail(invalid_value(value, expected));
  text.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars stops at the first non-digit, so "12x" is caught by comparing `end`; "-1" and a
  // number too big for 64 bits fail through `error`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || id > kMaxSafeInteger) {
    return fail(invalid_value(value, expected));
  }
  return id;
}

// The generation is read before the line, by the order the members are declared in. If a page load
// falls between the two, the channel holds the old generation and refuses to send; the other order
// could pair an old line with the new page.
PageChannel::PageChannel(std::shared_ptr<PageLink> page, std::uint64_t id)
    : page_(std::move(page)), id_(id), generation_(page_->generation()), line_(page_->line(id)) {}

bool PageChannel::deliver(std::string json) {
  // The index is taken and the delivery queued under one lock, so the page receives the
  // messages in index order whichever threads send them.
  std::lock_guard lock(line_->mutex);
  if (page_->generation() != generation_) return false;
  const std::uint64_t index = line_->next_index++;
  // Checks the generation again when it runs, since the page may have changed while the work
  // waited in the queue.
  auto hand_over = [page = page_, generation = generation_, id = id_, index, json = std::move(json)]() mutable {
    if (page->generation() != generation || page->view() == nullptr) return;
    call_deliver(page->view(), id, index, std::move(json));
  };
  page_->main_thread().post(std::move(hand_over));
  return true;
}

std::uint64_t PageChannel::sent() const {
  std::lock_guard lock(line_->mutex);
  return line_->next_index;
}

Result<EventChannel> CallChannels::open(const Json& value) {
  auto id = channel_id(value);
  if (!id) return fail(std::move(id).error());
  std::lock_guard lock(mutex_);
  // Two arguments naming the same channel share its numbering.
  for (const auto& channel : channels_) {
    if (channel->id() == *id) return EventChannel(channel);
  }
  channels_.push_back(std::make_shared<PageChannel>(page_, *id));
  return EventChannel(channels_.back());
}

// With channel 3 having carried 2 messages and channel 7 none, the text is {"3":2,"7":0}; with no
// channels it is {}.
std::string CallChannels::counts_json() const {
  std::lock_guard lock(mutex_);
  std::string json = "{";
  for (const auto& channel : channels_) {
    if (json.size() > 1) json += ',';
    json += '"' + std::to_string(channel->id()) + "\":" + std::to_string(channel->sent());
  }
  json += '}';
  return json;
}

ChannelOpener page_channel_opener(std::shared_ptr<CallChannels> channels) {
  return [channels = std::move(channels)](const Json& value, std::string_view) { return channels->open(value); };
}

}  // namespace halvero::app
