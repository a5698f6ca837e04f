/*
 * Checks digest_authorization, which reads a Digest challenge and builds the Authorization value
 * that answers it. The caller passes the cnonce, so the result is repeatable and whole headers can
 * be compared. Where no published value exists, the tests rebuild the response in steps: HA1 from
 * user, realm and password, HA2 from method and path, then a hash that joins both with the nonce.
 */
#include "core/auth/digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/prepare/hashes.hpp"

namespace halvero {
namespace {

// Method, path, user, password and cnonce are fixed here, and the hashes rebuilt in the tests must
// repeat them letter for letter.
std::string answer(std::string_view challenge, std::string_view body = "") {
  auto value = digest_authorization(challenge, "GET", "/dir/index.html", "Mufasa", "Circle of Life", "cnonce1", body);
  EXPECT_TRUE(value) << challenge;
  return value ? *value : value.error().text();
}

std::string md5_hex(std::string_view text) { return lower_hex(md5_digest(text)); }
std::string sha256_hex(std::string_view text) { return lower_hex(sha256_digest(text)); }

// The worked examples of RFC 2617 (MD5) and RFC 7616 section 3.9.1 (MD5 and SHA-256).
TEST(Digest, PublishedExamples) {
  // The password has a capital O here and a small one in the RFC 7616 example below; each
  // published response holds only for its own spelling. The challenge offers auth and auth-int and
  // the answer picks auth. It names no algorithm, so MD5 is used and written out.
  auto rfc2617 = digest_authorization(
      R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
      "GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b", "");
  ASSERT_TRUE(rfc2617);
  EXPECT_EQ(*rfc2617,
            R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
            R"(uri="/dir/index.html", algorithm=MD5, response="6629fae49393a05397450978507c4ef1", qop=auth, )"
            R"(nc=00000001, cnonce="0a4f113b", opaque="5ccc069c403ebaf9f0171e9517f40e41")");

  const std::string rfc7616 =
      R"(realm="http-auth@example.org", qop="auth, auth-int", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  // The same challenge is answered under both algorithms, and only the response is compared.
  for (const auto& [algorithm, response] :
       {std::pair<std::string, std::string>{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    auto value = digest_authorization("Digest " + rfc7616 + ", algorithm=" + algorithm, "GET", "/dir/index.html",
                                      "Mufasa", "Circle of Life", cnonce, "");
    ASSERT_TRUE(value) << algorithm;
    EXPECT_NE(value->find("response=\"" + response + "\""), std::string::npos) << *value;
  }
}

TEST(Digest, SessionIntegrityAndNoQop) {
  const std::string ha1 = md5_hex("Mufasa:r:Circle of Life");
  // A -sess algorithm hashes HA1 again together with the nonce and the cnonce.
  const std::string session_ha1 = md5_hex(ha1 + ":n:cnonce1");
  // auth-int adds the hash of the body to HA2, so a changed body changes the response.
  const std::string body_ha2 = md5_hex("GET:/dir/index.html:" + md5_hex("payload"));
  // auth-int is used when the challenge offers nothing else. The algorithm is written back as the
  // challenge spelled it, in small letters.
  EXPECT_EQ(answer(R"(Digest realm="r", nonce="n", qop="auth-int", algorithm=md5-sess)", "payload"),
            R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", algorithm=md5-sess, response=")" +
                md5_hex(session_ha1 + ":n:00000001:cnonce1:auth-int:" + body_ha2) +
                R"(", qop=auth-int, nc=00000001, cnonce="cnonce1")");

  const std::string sha_ha1 = sha256_hex("Mufasa:r:Circle of Life");
  // An empty body still takes part under auth-int, as the hash of empty text.
  const std::string sha_ha2 = sha256_hex("GET:/dir/index.html:" + sha256_hex(""));
  EXPECT_NE(answer(R"(Digest realm="r", nonce="n", qop=auth-int, algorithm=SHA-256)")
                .find(sha256_hex(sha_ha1 + ":n:00000001:cnonce1:auth-int:" + sha_ha2)),
            std::string::npos);

  // A lower-case scheme and a capital in Nonce are accepted. Without a qop the response is the
  // hash of HA1, nonce and HA2 only, and the header has no qop, nc or cnonce.
  const std::string plain = answer(R"(digest realm="r", Nonce="n")");
  EXPECT_EQ(plain, R"(Digest username="Mufasa", realm="r", nonce="n", uri="/dir/index.html", algorithm=MD5, response=")" +
                       md5_hex(ha1 + ":n:" + md5_hex("GET:/dir/index.html")) + R"(")");
}

// A quote inside a quoted value is read unescaped for the hash and written escaped, so the
// header still parses into the same values.
TEST(Digest, QuotedValuesRoundTrip) {
  const std::string value = answer(R"(Digest realm="a, \"b\" \\c", nonce="n\"x", opaque="o")");
  EXPECT_NE(value.find(R"(realm="a, \"b\" \\c", nonce="n\"x")"), std::string::npos) << value;
  // The hash uses the realm without its backslash escapes: a, "b" \c.
  const std::string ha1 = md5_hex(R"(Mufasa:a, "b" \c:Circle of Life)");
  EXPECT_NE(value.find(md5_hex(ha1 + ":n\"x:" + md5_hex("GET:/dir/index.html"))), std::string::npos) << value;
  EXPECT_TRUE(value.ends_with(R"(, opaque="o")"));
}

TEST(Digest, Refusals) {
  // A realm is not asked for before the algorithm is checked. The scheme isn't read in every
  // spelling: digest works above, while DIGEST ends in the nonce text although a nonce is there.
  // The algorithm text drops -sess and uses capitals, so sha-512-sess is reported as SHA-512.
  const std::pair<const char*, const char*> cases[] = {
      {"Digest", "The Digest challenge has no nonce"},
      {R"(Digest realm="r")", "The Digest challenge has no nonce"},
      {R"(DIGEST nonce="n")", "The Digest challenge has no nonce"},
      {R"(Digest nonce="n", algorithm=SHA-512-256)", "Digest algorithm SHA-512-256 isn't supported (MD5, SHA-256)"},
      {R"(Digest nonce="n", algorithm=sha-512-sess)", "Digest algorithm SHA-512 isn't supported (MD5, SHA-256)"},
  };
  for (const auto& [challenge, text] : cases) {
    auto value = digest_authorization(challenge, "GET", "/", "u", "p", "c", "");
    ASSERT_FALSE(value) << challenge;
    EXPECT_EQ(value.error().text(), text);
  }
}

}  // namespace
}  // namespace halvero
