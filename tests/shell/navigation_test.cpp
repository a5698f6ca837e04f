/*
 * Pins two separate decisions about addresses: which link requests go to the desktop, asked of
 * opens_in_desktop with a whole LinkRequest, and which addresses the webview may load, asked of
 * stays_in_webview with the bare address. Both are called as plain functions, with no window or
 * webview set up. The link cases form a table whose rows start from a plain click or an empty
 * request and change only the fields they are about.
 */
#include "app/shell/navigation.hpp"

#include <gtest/gtest.h>

namespace halvero::app {
namespace {

LinkRequest click(std::string url) {
  LinkRequest request;
  request.url = std::move(url);
  request.link_click = true;
  request.mouse_button = 1;
  return request;
}

TEST(LinkRule, OpensNewWindowAndModifiedClicksOnDesktopAddresses) {
  struct Case {
    const char* what;
    LinkRequest request;
    bool opens;
  };
  // Takes the request by value, so each row edits its own copy and no row affects another.
  auto with = [](LinkRequest r, auto change) {
    change(r);
    return r;
  };
  // Both the gesture and the address must qualify. The file row sets new_window just as the _blank
  // row does and differs only in its address, yet stays closed; ctrl opens a link, but ctrl with
  // alt does not.
  const Case cases[] = {
      {"plain click", click("https://example.org/"), false},
      {"target _blank", with(click("https://example.org/"), [](auto& r) { r.new_window = true; }), true},
      {"ctrl", with(click("http://example.org/"), [](auto& r) { r.ctrl = true; }), true},
      {"shift", with(click("mailto:a@example.org"), [](auto& r) { r.shift = true; }), true},
      {"tel", with(click("tel:+4912345"), [](auto& r) { r.new_window = true; }), true},
      {"upper-case scheme", with(click("HTTPS://example.org/"), [](auto& r) { r.new_window = true; }), true},
      {"ctrl and alt", with(click("https://example.org/"), [](auto& r) { r.ctrl = r.alt = true; }), false},
      {"blank and meta", with(click("https://example.org/"), [](auto& r) { r.new_window = r.meta = true; }), false},
      {"middle button", with(click("https://example.org/"), [](auto& r) { r.new_window = true; r.mouse_button = 2; }),
       false},
      {"file address", with(click("file:///etc/passwd"), [](auto& r) { r.new_window = true; }), false},
      {"javascript address", with(click("javascript:alert(1)"), [](auto& r) { r.ctrl = true; }), false},
      {"window.open", with(LinkRequest{}, [](auto& r) { r.url = "https://example.org/"; r.new_window = true; }), true},
      {"script navigation", with(LinkRequest{}, [](auto& r) { r.url = "https://example.org/"; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(opens_in_desktop(c.request), c.opens) << c.what;
}

TEST(Navigation, TheWebviewStaysOnTheProgramsOwnPages) {
  EXPECT_TRUE(stays_in_webview("halvero://localhost/index.html"));
  EXPECT_TRUE(stays_in_webview("halvero://localhost/index.html#/settings"));
  EXPECT_TRUE(stays_in_webview("about:blank"));
  EXPECT_TRUE(stays_in_webview("about:srcdoc"));
  EXPECT_FALSE(stays_in_webview("https://example.org/"));
  // The scheme alone is not enough: the host must match as well.
  EXPECT_FALSE(stays_in_webview("halvero://elsewhere/index.html"));
  EXPECT_FALSE(stays_in_webview("file:///etc/passwd"));
  EXPECT_FALSE(stays_in_webview("data:text/html,hi"));
}

}  // namespace
}  // namespace halvero::app
