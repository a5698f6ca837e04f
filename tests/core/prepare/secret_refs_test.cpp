#include "core/prepare/secret_refs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/prepare/fake_secret_host.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;
using test::FakeSecretHost;

// A cache on a clock the test moves, and hosts that all answer from one keychain table and
// count the reads made through them.
struct Resolver {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  SecretCache cache{[this] { return now; }};
  std::map<std::string, std::string> keychain;
  int hosts_made = 0;
  std::vector<std::string> reads;

  Result<SecretResolution, EngineError> run(const Variables& variables) {
    const std::function<std::unique_ptr<SecretHost>()> make_host = [this] {
      ++hosts_made;
      auto host = std::make_unique<CountingHost>(*this);
      host->keychain = keychain;
      return host;
    };
    // A runtime of its own per call: one that outlived main would keep OpenSSL's per-thread
    // state past OpenSSL's own clean-up at exit.
    Runtime runtime(1, 1);
    return test::run_task(runtime, [&]() -> Task<Result<SecretResolution, EngineError>> {
      co_return co_await resolve_secret_refs(variables, cache, make_host);
    });
  }

  struct CountingHost : FakeSecretHost {
    explicit CountingHost(Resolver& owner) : owner(owner) {}
    ~CountingHost() override {
      owner.reads.insert(owner.reads.end(), keychain_reads.begin(), keychain_reads.end());
    }
    Resolver& owner;
  };
};

TEST(SecretRefs, WithoutReferencesNothingIsBuiltOrMasked) {
  Resolver resolver;
  const Variables plain{{"a", "1"}, {"b", "x secret://keychain/a"}, {"c", "SECRET://keychain/a"}};
  auto resolved = resolver.run(plain);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->variables, plain);
  EXPECT_TRUE(resolved->secret_values.empty());
  EXPECT_EQ(resolver.hosts_made, 0);
}

TEST(SecretRefs, ReferencesAreReplacedAndListedInNameOrder) {
  Resolver resolver;
  resolver.keychain = {{"api", "api-secret"}, {"pin", "12"}};
  const Variables input{{"zeta", " secret://keychain/api\t"}, {"alpha", "secret://keychain/api"},
                        {"pin", "secret://keychain/pin"}, {"plain", "visible"}};
  auto resolved = resolver.run(input);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->variables,
            (Variables{{"alpha", "api-secret"}, {"pin", "12"}, {"plain", "visible"}, {"zeta", "api-secret"}}));
  // Both variables hold the same reference: one provider call, the value listed twice; "12" is
  // too short to mask.
  EXPECT_EQ(resolved->secret_values, (std::vector<std::string>{"api-secret", "api-secret"}));
  EXPECT_EQ(resolver.reads, (std::vector<std::string>{"api", "pin"}));
  EXPECT_EQ(resolver.hosts_made, 1);
}

TEST(SecretRefs, CacheServesForSixtySecondsAcrossCalls) {
  Resolver resolver;
  resolver.keychain = {{"api", "v1"}};
  const Variables input{{"k", "secret://keychain/api"}};
  ASSERT_TRUE(resolver.run(input));
  resolver.keychain = {{"api", "v2"}};

  resolver.now += 59s + 999ms;
  EXPECT_EQ(resolver.run(input)->variables.at("k"), "v1");
  resolver.now -= 1h;  // a clock reading before the stored instant counts as no time at all
  EXPECT_EQ(resolver.run(input)->variables.at("k"), "v1");
  EXPECT_EQ(resolver.reads.size(), 1u);

  resolver.now += 1h + 1ms;  // 60 s after the store
  EXPECT_EQ(resolver.run(input)->variables.at("k"), "v2");
  EXPECT_EQ(resolver.reads.size(), 2u);
  resolver.now += 30s;  // the new resolution starts a new minute
  EXPECT_EQ(resolver.run(input)->variables.at("k"), "v2");
  EXPECT_EQ(resolver.reads.size(), 2u);
}

TEST(SecretRefs, FirstFailureInNameOrderEndsTheCallAndEarlierSecretsStayCached) {
  Resolver resolver;
  resolver.keychain = {{"good", "good-secret"}};
  const Variables input{{"a", "secret://keychain/good"}, {"b", "secret://keychain/missing"}, {"c", "secret://"}};
  auto failed = resolver.run(input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            error_without_connection("invalid", "ESECRET",
                                     "{{b}}: The keychain has no Halvero secret named \"missing\". Set it in the "
                                     "environment editor."));
  auto only_c = resolver.run({{"a", "secret://keychain/good"}, {"c", "secret://"}});
  ASSERT_FALSE(only_c);
  EXPECT_EQ(only_c.error().message, "{{c}}: \"secret://\" names no secret");
  EXPECT_EQ(resolver.reads, (std::vector<std::string>{"good", "missing"}));
}

}  // namespace
}  // namespace halvero
