/*
 * Pins down what a page may ask of the program and which addresses it may have opened.
 * check_capability is tried with combinations of operation, window label and page origin, and the
 * table behind it is counted grant by grant. A change to the grants therefore has to be matched by
 * the numbers and names here. The last test covers the separate address patterns that
 * opener_allows applies.
 */
#include "app/config/capabilities.hpp"

#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvero::app {
namespace {

using ::testing::UnorderedElementsAre;

// One question to check_capability with its expected answer. The name is the full text as the page
// calls it, and local says whether the page is the program's own content.
struct CheckCase {
  const char* name;
  const char* window;
  bool local;
  bool allowed;
};

TEST(CapabilityCheck, DecidesByOperationWindowAndOrigin) {
  // Names starting with "plugin:" need a grant, while others are the program's own commands and
  // need just a local page. Malformed plugin names are refused and must not slip through as own
  // commands. operation_key gives no key for "plugin:window" or for "load_settings", yet the first
  // is refused and the second allowed, so a missing key alone must not decide.
  const CheckCase cases[] = {
      // Granted operations from "main" with local content proceed.
      {"plugin:window|set_size", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},  // granted twice
      {"plugin:webview|set_webview_zoom", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:path|resolve_directory", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "main", true, true},
      {"plugin:opener|reveal_item_in_dir", "main", true, true},  // granted twice
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:clipboard-manager|read_text", "main", true, true},
      {"plugin:clipboard-manager|write_text", "main", true, true},
      // Not granted.
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_decorations", "main", true, false},
      {"plugin:clipboard-manager|clear", "main", true, false},
      {"plugin:clipboard-manager|read_image", "main", true, false},
      {"plugin:clipboard-manager|write_html", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:updater|download", "main", true, false},
      {"plugin:updater|install", "main", true, false},
      {"plugin:updater|download_and_install", "main", true, false},
      {"plugin:window-state|save_window_state", "main", true, false},
      {"plugin:window-state|restore_state", "main", true, false},
      {"plugin:window-state|filename", "main", true, false},
      {"plugin:nosuch|set_size", "main", true, false},
      {"plugin:window", "main", true, false},
      {"plugin:window|", "main", true, false},
      // Another window gets nothing, even of what "main" may do; the label is matched whole.
      {"plugin:window|set_size", "settings", true, false},
      {"plugin:window|set_size", "main2", true, false},
      {"plugin:window|set_size", "Main", true, false},
      {"plugin:window|set_size", "", true, false},
      // A page that is not the program's own may call nothing at all.
      {"plugin:window|set_size", "main", false, false},
      {"plugin:clipboard-manager|write_text", "main", false, false},
      {"load_settings", "main", false, false},
      {"send_request", "main", false, false},
      // The program's own commands are not gated by the table.
      {"load_settings", "main", true, true},
      {"update_check", "main", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.window + (c.local ? " (local)" : " (remote)"));
    auto result = check_capability(c.name, c.window, c.local);
    EXPECT_EQ(result.ok(), c.allowed);
    if (!result.ok()) {
      // The text is the same whichever of the three conditions failed, so the page does not learn
      // the reason.
      EXPECT_EQ(result.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

TEST(CapabilityCheck, RefusalNamesTheCalledOperation) {
  // Compares with a fully written text, whereas the table test above assembles its expectation
  // from the case's name.
  auto result = check_capability("plugin:window|set_title", "main", true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Command plugin:window|set_title not allowed by ACL");
}

TEST(CapabilityTable, Holds107OperationsWith114Grants) {
  // The two totals differ by the operations granted twice: 100 with one grant and 7 with two give
  // 107 operations and 114 grants.
  const auto& granted = capability_table().granted();
  EXPECT_EQ(granted.size(), 107u);
  std::size_t grants = 0;
  std::map<std::string, int> per_plugin;
  std::vector<std::string> doubled;
  for (const auto& [key, list] : granted) {
    grants += list.size();
    ++per_plugin[key.plugin];
    // Compares the whole list, so a grant that named a further window beside "main" would fail
    // too.
    for (const auto& grant : list) EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    if (list.size() == 2) doubled.push_back(key.plugin + "|" + key.command);
    // Nothing may be granted three times: such an entry would be missing from doubled, which
    // collects lists of exactly two.
    EXPECT_LE(list.size(), 2u);
  }
  EXPECT_EQ(grants, 114u);
  EXPECT_THAT(doubled, UnorderedElementsAre("window|internal_toggle_maximize", "window|is_fullscreen",
                                            "window|is_maximized", "window|outer_position", "window|outer_size",
                                            "window|scale_factor", "opener|reveal_item_in_dir"));
  // The counts add up to 107. Checking them per plugin catches an operation dropped from one and
  // added to another, which the total would miss.
  const std::map<std::string, int> expected{{"window", 35}, {"webview", 5}, {"app", 8},        {"event", 4},
                                            {"path", 8},    {"image", 5},   {"menu", 22},      {"tray", 12},
                                            {"resources", 1}, {"clipboard-manager", 2}, {"dialog", 3}, {"opener", 2}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(CapabilityTable, ParsesOperationNames) {
  // The prefix is dropped and the rest split at the bar, so a hyphen stays part of the plugin
  // name. Without the prefix or without the bar there is no key.
  EXPECT_EQ(operation_key("plugin:clipboard-manager|write_text"), (OperationKey{"clipboard-manager", "write_text"}));
  EXPECT_EQ(operation_key("load_settings"), std::nullopt);
  EXPECT_EQ(operation_key("plugin:window"), std::nullopt);
}

TEST(OpenerScope, OpensOnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/docs?q=1", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234567", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    auto result = opener_allows(url);
    EXPECT_EQ(result.ok(), allowed);
    if (!result.ok()) {
      // The refused address is repeated as given, even when it is empty: the text then ends in a
      // space.
      EXPECT_EQ(result.error(), "Not allowed to open url " + std::string(url));
    }
  }
  EXPECT_FALSE(opener_allows(std::string_view("https://a\0file:///x", 19)).ok());
  // Checks the patterns themselves, including their order, so a newly added scheme shows up here
  // even if no case above covers it.
  EXPECT_THAT(capability_table().opener_urls(),
              ::testing::ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
}

}  // namespace
}  // namespace halvero::app
