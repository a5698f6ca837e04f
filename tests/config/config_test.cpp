/*
 * Compares the settings compiled into the program with values written out by hand, so an
 * accidental change in either place shows. It follows them from the raw configuration through the
 * readers that derive something from it, such as the page policy, the updater settings and the
 * parsed version. The drawn window icon is checked pixel by pixel. The last test confirms that
 * generated_context gathers these same parts into one object.
 */
#include <array>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/config/compiled_config.hpp"
#include "app/config/context.hpp"
#include "app/config/semantic_version.hpp"
#include "app/config/window_icon.hpp"

namespace halvero::app {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Serves twice: as the expected text of the compiled policy and as the input for page_policy. The
// spaces at the ends of the joined pieces are part of the compared text.
constexpr std::string_view kCsp =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; worker-src 'self' blob:";

// Returns an empty string for malformed input, which the length checks of the callers then report.
std::string base64_decode(const std::string& text) {
  // Decoding yields three bytes for four characters, so a buffer as long as the text is always
  // large enough.
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts padding as zero bytes, which have to be cut off: "QQ==" reports 3
  // bytes, minus 2 leaves the single byte "A".
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

TEST(CompiledConfig, IdentityAndTheMainWindow) {
  auto config = compiled_config();
  // Stops the test on failure, since the lines below reach into the configuration. The same guard
  // opens the other tests that read it.
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->identity.identifier, "app.halvero.desktop");
  EXPECT_EQ(config->identity.product_name, "Halvero");
  EXPECT_EQ(config->identity.version, "1.0.1");
  // Absent, which is not the same as an empty name.
  EXPECT_EQ(config->identity.main_binary_name, std::nullopt);

  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& w = config->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Halvero");
  EXPECT_EQ(w.width, 1440.0);
  EXPECT_EQ(w.height, 900.0);
  EXPECT_EQ(w.min_width, 900.0);
  EXPECT_EQ(w.min_height, 560.0);
  EXPECT_EQ(w.max_width, std::nullopt);
  EXPECT_EQ(w.max_height, std::nullopt);
  // With no x and no centring, the configuration asks for no particular horizontal place.
  EXPECT_EQ(w.x, std::nullopt);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow);
  // The same dark colour as the square of the window icon, tested further down.
  EXPECT_EQ(w.background_color, (Rgba{0x0B, 0x0C, 0x0E, 0xFF}));
  EXPECT_TRUE(w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_TRUE(w.drag_drop);
  EXPECT_FALSE(w.zoom_hotkeys);
}

TEST(CompiledConfig, BuildAndBundleSections) {
  auto config = compiled_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->build.dev_url.host(), "localhost");
  EXPECT_EQ(config->build.frontend_dist, "../dist");
  EXPECT_EQ(config->bundle.external_bin, std::vector<std::string>{"binaries/halvero"});
  EXPECT_EQ(config->bundle.icons.size(), 5u);
  EXPECT_EQ(config->bundle.rpm_release, "1");
}

TEST(CompiledConfig, ContentSecurityPolicyText) {
  auto config = compiled_config();
  ASSERT_TRUE(config.ok());
  // The compiled policy holds no script hashes. They depend on the embedded files and are added by
  // page_policy.
  EXPECT_EQ(config->security.csp, kCsp);
}

TEST(PagePolicy, AddsTheHashesToDefaultSrcOnly) {
  // The hashes come with their single quotes, in the form in which they stand in a policy.
  const std::array<std::string_view, 2> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  // The policy has no script-src, so browsers apply default-src to scripts, and that is where the
  // hashes must go. They are appended after the existing sources, and the other directives stay as
  // they were.
  EXPECT_EQ(page_policy(kCsp, hashes),
            "default-src 'self' ipc: http://ipc.localhost 'sha256-AAA=' 'sha256-BBB='; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; worker-src 'self' blob:");
  // With no hashes the text comes back unchanged, without even a trailing space.
  EXPECT_EQ(page_policy(kCsp, {}), kCsp);
  // default-src need not come first, and a look-alike directive name is not it.
  EXPECT_EQ(page_policy("img-src 'self'; default-src-x a; default-src 'self'", hashes),
            "img-src 'self'; default-src-x a; default-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  // Without default-src no script is restricted, so nothing is added.
  EXPECT_EQ(page_policy("img-src 'self'", hashes), "img-src 'self'");
}

TEST(CompiledConfig, UpdaterSettings) {
  auto config = compiled_config();
  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(config->plugins.is_object());
  // The updater is the sole plugin with settings, so the first key can be checked without a
  // search.
  EXPECT_EQ(config->plugins.size(), 1u);
  EXPECT_EQ(config->plugins.begin().key(), "updater");

  auto updater = updater_settings(*config);
  ASSERT_TRUE(updater.ok()) << updater.error();
  EXPECT_EQ(updater->endpoints, std::vector<std::string>{"https://updates.halvero.app/latest.json"});
  // The setting is base64 of a whole text file, and that file's second line is base64 again, hence
  // the two decoding steps below.
  ASSERT_EQ(updater->pubkey.size(), 152u);
  // The two-line minisign public-key file: a comment and the key ("Ed", key id, 32-byte key).
  std::string file = base64_decode(updater->pubkey);
  // The pattern has to match the entire file. "RW" is how base64 begins when the first two bytes
  // are "Ed".
  EXPECT_THAT(file, MatchesRegex("untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]{54}\n"));
  // Takes the 56 characters after the first line break and leaves out the final one. They decode
  // to 56 / 4 * 3 = 42 bytes: 2 for "Ed", 8 for the key id and 32 for the key.
  std::string key_line = file.substr(file.find('\n') + 1, 56);
  std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(CompiledConfig, UpdaterSettingsReaderNamesWhatIsMissing) {
  auto config = compiled_config();
  ASSERT_TRUE(config.ok());
  config->plugins = Json::object();
  EXPECT_EQ(updater_settings(*config).error(), "missing field `updater`");
  // An empty endpoint list counts as present, so the next missing field is the one reported.
  config->plugins["updater"] = Json{{"endpoints", Json::array()}};
  EXPECT_EQ(updater_settings(*config).error(), "missing field `pubkey`");
}

// Two version texts of which the first must sort strictly below the second.
struct Order {
  const char* lower;
  const char* higher;
};

TEST(SemanticVersion, OrdersReleases) {
  // Numbers compare by value, so 9 comes before 10. A pre-release sorts below its release, numeric
  // identifiers below words, and a shorter list below a longer one with the same start. Unlike in
  // the SemVer standard, build metadata counts as well: 1.0.1 is below 1.0.1+1. It comes last, so
  // 1.0.0-rc.1+5 stays below 1.0.0. Even +01 and +1 are told apart. The last pair reaches the
  // largest 64-bit value.
  const Order cases[] = {
      {"1.0.1", "1.0.2"},        {"1.0.1", "1.1.0"},         {"1.9.9", "2.0.0"},
      {"1.0.9", "1.0.10"},       {"1.0.0-alpha", "1.0.0"},   {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},                 {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},   {"1.0.1", "1.0.1+1"},       {"1.2.0+1", "1.2.0+2"},
      {"1.2.0+2", "1.2.0+10"},   {"1.2.0+9", "1.2.0+a"},     {"1.2.0+1", "1.2.0+1.0"},
      {"1.0.1+99", "1.0.2"},     {"1.0.0-rc.1+5", "1.0.0"},  {"1.0.0+01", "1.0.0+1"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& [lower, higher] : cases) {
    SCOPED_TRACE(std::string(lower) + " < " + higher);
    auto a = parse_semantic_version(lower);
    auto b = parse_semantic_version(higher);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    // Tested in both directions, so an ordering that answered true both ways would be caught.
    EXPECT_LT(*a, *b);
    EXPECT_GT(*b, *a);
    EXPECT_NE(*a, *b);
    // Printing gives back the exact text, including the leading zero in "1.0.0+01".
    EXPECT_EQ(to_string(*a), lower);
  }
  EXPECT_EQ(*parse_semantic_version("1.0.1"), *parse_semantic_version("1.0.1"));
}

TEST(SemanticVersion, RefusesNonStrictTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "missing minor version"},
      {"1", "missing minor version"},
      {"1.0", "missing patch version"},
      {"1.0.1.2", "patch version must be a number"},
      {"v1.0.1", "major version must be a number"},
      {"01.0.1", "major version has a leading zero"},
      {"1.0.1-", "pre-release has an empty identifier"},
      {"1.0.1-rc..1", "pre-release has an empty identifier"},
      {"1.0.1-01", "pre-release has a numeric identifier with a leading zero"},
      {"1.0.1+", "build metadata has an empty identifier"},
      {"1.0.1+a_b", "build metadata may hold only [0-9A-Za-z-]"},
      {"1.0.-1", "patch version must be a number"},
      {"18446744073709551616.0.0", "major version is too large"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // The message quotes the whole input and not just the faulty part.
    EXPECT_EQ(parsed.error(), "invalid semantic version `" + std::string(text) + "`: " + reason);
  }
  EXPECT_TRUE(parse_semantic_version("1.0.1+001").ok());  // build metadata may have leading zeros
}

TEST(PackageRecord, NamesTheProgramAtVersion101) {
  auto package = package_record();
  ASSERT_TRUE(package.ok());
  EXPECT_EQ(package->name, "Halvero");
  EXPECT_EQ(package->package_name, "halvero-app");
  EXPECT_EQ(package->description, "Halvero: a fast, local-first HTTP client");
  EXPECT_EQ(package->authors, "");
  // The package version and the version in the configuration are checked against the same number
  // in separate tests, so a release has to change both.
  EXPECT_EQ(package->version, *parse_semantic_version("1.0.1"));
  EXPECT_LT(package->version, *parse_semantic_version("1.0.2"));
  // Neither a pre-release nor a build part, so this sorts as a plain release.
  EXPECT_TRUE(package->version.pre.empty() && package->version.build.empty());
}

TEST(WindowIcon, DrawsTheRingOnADarkRoundedSquare) {
  WindowIcon icon = window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 by 32 pixels of four bytes each. The pixel reader below does no range check and relies on
  // this size.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows follow one another from the top, with red, green, blue and alpha for each pixel: (10, 9)
  // starts at byte (9 * 32 + 10) * 4 = 1192. Widening to int makes the values print as numbers.
  auto pixel = [&](int x, int y) {
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Rounded corners are transparent, the middle of an edge and the centre are the dark square.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 0), (std::array<int, 4>{0x0B, 0x0C, 0x0E, 255}));
  EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{0x0B, 0x0C, 0x0E, 255}));
  // Each of the five segments shows its own colour somewhere, the blue one to the top left.
  std::set<std::array<int, 4>> colours;
  // Collects the distinct colours, so the check below does not depend on where a segment lies.
  // Blended edge pixels land in the set too and do no harm.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) colours.insert(pixel(x, y));
  // Each colour must occur exactly and fully opaque, so a segment needs at least one pixel that is
  // not blended with its surroundings.
  for (auto colour : {std::array<int, 4>{0x5A, 0x61, 0x6C, 255}, {0x6F, 0x76, 0x82, 255}, {0x8B, 0x92, 0x9E, 255},
                      {0xB3, 0xB9, 0xC3, 255}, {0x4C, 0x8D, 0xFF, 255}})
    EXPECT_TRUE(colours.contains(colour)) << colour[0] << "," << colour[1] << "," << colour[2];
  // Fixes the place of the blue segment, which the set of colours cannot show.
  EXPECT_EQ(pixel(10, 9), (std::array<int, 4>{0x4C, 0x8D, 0xFF, 255}));
}

TEST(GeneratedContext, BringsThePartsTogether) {
  auto context = generated_context(embedded_assets());
  ASSERT_TRUE(context.ok()) << context.error();
  // Compares addresses: the context points to the shared asset set and capability table and does
  // not hold copies.
  EXPECT_EQ(context->assets, &embedded_assets());
  EXPECT_EQ(context->capabilities, &capability_table());
  // at throws on an empty list, so a missing window fails the test instead of reading past the
  // end.
  EXPECT_EQ(context->config.windows.at(0).label, "main");
  EXPECT_EQ(to_string(context->package.version), "1.0.1");
  EXPECT_EQ(context->window_icon.rgba.size(), 4096u);
}

}  // namespace
}  // namespace halvero::app
