/*
 * Checks the JSON reader, the writers and the UTF-8 helpers against fixed tables and against two
 * independent references: nlohmann's own parse() and dump(), and plain::json_escaped(). Text goes
 * into parse_json(), and the tests look at ok() before they use the value or error() of the
 * result. The reader tests cover accepted values, error positions and the nesting limit. The
 * writer tests start from a string that often already holds text, because the functions append to
 * it, and several read the output back to show that both directions agree.
 */
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/core/parsed_json.hpp"
#include "tests/core/plain_text_codecs.hpp"

namespace halvero {
namespace {

// For depth 3 this gives "[[[]]]". The bracket that opens level n is the n-th character, so a
// depth error's column can be read straight off the depth.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A document written out with the kind of every number and the bits of every double, so that two
// documents compare equal only when they hold the same kinds in the same order.
std::string shape(const Json& value) {
  switch (value.type()) {
    // The letter keeps apart kinds that print the same digits: "0" becomes u0, while "-0" is read
    // as a signed integer and becomes i0.
    case Json::value_t::number_unsigned: return "u" + value.dump();
    case Json::value_t::number_integer: return "i" + value.dump();
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      std::uint64_t bits = 0;
      // Comparing bits tells -0.0 from 0.0, which are equal as doubles: 0.0 gives f0 and -0.0
      // gives f9223372036854775808. It also avoids relying on how a double is printed.
      std::memcpy(&bits, &number, sizeof bits);
      return "f" + std::to_string(bits);
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& element : value) out += shape(element) + ",";
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      // The key is dumped as a JSON string, so quotes inside it cannot blur where it ends. The
      // comma after the last member stays, which does no harm because both sides of a comparison
      // are built here.
      for (const auto& [key, member] : value.items()) out += Json(key).dump() + ":" + shape(member) + ",";
      return out + "}";
    }
    default: return value.dump();
  }
}

TEST(DescribeValue, NamesEveryKindAsTheReaderDoes) {
  const struct {
    const char* text;
    const char* described;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"30000.0", "floating point `30000.0`"},
      {"1234.56", "floating point `1234.56`"},
      {"-0.5", "floating point `-0.5`"},
      {"1e3", "floating point `1000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"2.5E+2", "floating point `250.0`"},
      // Too large for an integer: read as a double and shown with its shortest digits.
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("plain")", R"(string "plain")"},
      {R"("q\"b\\n\nt\t")", R"(string "q\"b\\n\nt\t")"},
      {R"("\u0001")", R"(string "\u{1}")"},
      {"[1]", "sequence"},
      {"[]", "sequence"},
      {R"({"a":1})", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_value(parsed(c.text)), c.described) << c.text;
}

TEST(DescribeValue, LargeAndTinyDoublesNeverUseExponentForm) {
  const std::string huge = describe_value(parsed("1e300"));
  // The double nearest to 1e300 is not exactly that power of ten, so 300 zeros appear only if the
  // shortest digits are padded, not if the exact value is expanded.
  EXPECT_EQ(huge, "floating point `1" + std::string(300, '0') + ".0`");
  // This is the smallest positive double. Its single digit stands in the 324th decimal place,
  // hence 323 zeros before it.
  const std::string tiny = describe_value(parsed("5e-324"));
  EXPECT_EQ(tiny, "floating point `0." + std::string(323, '0') + "5`");
}

TEST(ReaderMessages, FillTheirTemplates) {
  // invalid_type() and invalid_value() embed the value in the wording of describe_value(), so a
  // change to that wording changes these messages as well.
  EXPECT_EQ(invalid_type(Json(nullptr), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_value(parsed("-1"), "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invalid_length(4, "fewer elements in array"), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(missing_field("method"), "missing field `method`");
}

TEST(ParseJson, DuplicateKeyKeepsFirstPositionAndLastValue) {
  const Json doc = parsed(R"({"a":1,"b":2,"a":3})");
  // A fatal check, so that begin() is not dereferenced on an empty object and the const operator[]
  // below is not reached with a key that may be absent.
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "a");
  EXPECT_EQ(doc["a"], 3);
  EXPECT_EQ(to_compact(doc), R"({"a":3,"b":2})");
}

TEST(ParseJson, ReadsEveryTextAsNlohmannsReaderDoes) {
  std::string many_members = "{";
  for (int i = 0; i < 40; ++i) many_members += "\"k" + std::to_string(i) + "\":[\"" + std::string(100, 'v') + "\",{}],";
  // k3 comes back after 39 other keys and with another kind of value. The object has to replace
  // the earlier array and still stand fourth in the member order.
  many_members += "\"k3\":{\"again\":true}}";
  const std::string texts[] = {
      // Numbers keep their kind: unsigned, signed when negative, a double past 64 bits.
      "0", "-0", "-0.0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "0.1", "1E2", "2.5e-3", "1e+2",
      "1.7976931348623157e308", "2.2250738585072014e-308", "5e-324", "1e-400",
      // Strings and their escapes.
      R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u00e9\u20AC")", R"("\uD83D\uDE00 and \ud83d\ude00")",
      "\"caf\xC3\xA9 \xF0\x9F\x98\x80\x7f\"", R"("a quite long string, \"quoted\" twice, \\ and \n")",
      // Structure, whitespace and repeated keys.
      " [ 1 ,\t{ \"a\" : [ ] , \"b\":{}} ,\r\n\"x\" ] ", R"({"a":[1],"b":2,"a":{"c":[3]}})", many_members,
      "true", "false", "null", "\xEF\xBB\xBF[1]",
      // Invalid: both readers refuse these.
      "", " ", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "01", "-01", "1.", ".5", "-", "+1", "1e",
      "1e400", "tru", "nulls", "\"abc", R"("\x")", R"("\u12")", R"("\uD83D")", R"("\uDE00")", R"("\uD83D\u0041")",
      "\"a\x01b\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",
      "\"" + std::string(20, 'a') + "\xFF" + std::string(20, 'b') + "\"", "[1]x", "{}}",
  };
  for (const auto& text : texts) {
    std::string expected;
    try {
      // The reference result is computed on each run, so no expected shapes are listed in the
      // table; a new text can be added without working out its outcome.
      expected = shape(Json::parse(text));
    } catch (const Json::exception&) {
      // Json::exception is the common base of nlohmann's errors. Catching only parse_error would
      // miss 1e400, which is refused as out of range.
      expected = "refused";
    }
    auto result = parse_json(text);
    // A refusal matches any other refusal here; messages and positions are left to the tests
    // below. PrintToString keeps control bytes readable in a failure report.
    EXPECT_EQ(result.ok() ? shape(*result) : "refused", expected) << testing::PrintToString(text);
  }
}

TEST(ParseJson, SyntaxErrorsEndWithTheirPosition) {
  const struct {
    const char* text;
    const char* suffix;
  } cases[] = {
      {"x", " at line 1 column 1"},
      {"[1,\n  x]", " at line 2 column 3"},
      {"[1 2]", " at line 1 column 4"},
      {"{\"a\":1,}", " at line 1 column 8"},
      {"\"\xFF\"", " at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto result = parse_json(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_TRUE(result.error().ends_with(c.suffix)) << result.error();
    // nlohmann begins its messages with a tag such as "[json.exception.parse_error.101]", which
    // must not reach the callers of parse_json().
    EXPECT_FALSE(result.error().starts_with("[json.exception")) << result.error();
  }
  EXPECT_FALSE(parse_json("").ok());
  EXPECT_FALSE(parse_json("1 2").ok());
}

TEST(ParseJson, AcceptsNestingUpToTheLimit) {
  auto deepest = parse_json(nested_arrays(kMaxJsonDepth));
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  // Writing the value back shows that the writer, too, copes with a document at the full depth.
  EXPECT_EQ(to_compact(*deepest), nested_arrays(kMaxJsonDepth));

  std::string objects;
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += "{\"k\":";
  // The innermost 1 is not a level of its own: the limit's worth of objects with a scalar inside
  // is still accepted.
  objects += "1" + std::string(kMaxJsonDepth, '}');
  EXPECT_TRUE(parse_json(objects).ok());
}

TEST(ParseJson, RejectsDeeperNestingCleanly) {
  // One bracket more than the limit of 512: the 513th bracket is the first refused one, and it
  // stands at column 513.
  auto one_too_deep = parse_json(nested_arrays(kMaxJsonDepth + 1));
  ASSERT_FALSE(one_too_deep.ok());
  EXPECT_EQ(one_too_deep.error(), "JSON nested deeper than 512 levels at line 1 column 513");

  // The position is the same as for 513 levels, so reading has to stop at the first bracket over
  // the limit, however much nesting follows.
  auto very_deep = parse_json(nested_arrays(100000));
  ASSERT_FALSE(very_deep.ok());
  EXPECT_EQ(very_deep.error(), "JSON nested deeper than 512 levels at line 1 column 513");

  // Unclosed, with objects and brackets inside strings that must not count.
  std::string mixed = "\"[[[[\"";
  mixed = "[" + mixed + ",";
  // Each round opens two levels, an object and an array. With the outer array as level 1, round
  // 256 opens levels 512 and 513, so the limit is passed long before the text ends, and the
  // missing closers must not be reported instead.
  for (int i = 0; i < 100000; ++i) mixed += "{\"a\":[";
  auto unclosed = parse_json(mixed);
  ASSERT_FALSE(unclosed.ok());
  EXPECT_TRUE(unclosed.error().starts_with("JSON nested deeper than 512 levels")) << unclosed.error();
}

TEST(ParseJson, SyntaxErrorBeforeTheDeepPartIsReportedFirst) {
  // The x at column 2 comes first. A depth error would have named column 515, so a depth check
  // that ran over the whole text before the syntax was read would fail here.
  auto bad_then_deep = parse_json("[x," + nested_arrays(1000) + "]");
  ASSERT_FALSE(bad_then_deep.ok());
  EXPECT_TRUE(bad_then_deep.error().ends_with(" at line 1 column 2")) << bad_then_deep.error();

  // The document is complete after the 1, so the first bracket, at column 3, is already an error
  // as trailing text, and its depth no longer matters.
  auto value_then_deep = parse_json("1 " + nested_arrays(1000));
  ASSERT_FALSE(value_then_deep.ok());
  EXPECT_TRUE(value_then_deep.error().ends_with(" at line 1 column 3")) << value_then_deep.error();
}

// One replacement stands for the longest run that could still have begun a valid character. F1 80
// 80, E1 80 and C2 are three such runs and give three marks, while in E0 80 80 the second byte
// can't follow E0, so each byte gets its own.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + fffd + "z"},
      {"\xFF", fffd},
      {"a\xE2\x82z", "a" + fffd + "z"},      // truncated three-byte sequence
      {"\xF0\x9F\x98", fffd},                // truncated four-byte sequence at the end
      {"\xC0\xAF", fffd + fffd},             // overlong lead, then a lone continuation
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate: the lead's second byte is out of range
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE0\x80\x80", fffd + fffd + fffd},
      {"\xF1\x80\x80\xE1\x80\xC2", fffd + fffd + fffd},
      {std::string(16, 'x') + "\x80" + std::string(7, 'y'), std::string(16, 'x') + fffd + std::string(7, 'y')},
      {std::string(13, 'x') + "\xC3\xA9" + std::string(9, 'y'), std::string(13, 'x') + "\xC3\xA9" + std::string(9, 'y')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
    // Ties the two functions together: a text is valid exactly when the repair leaves it
    // unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

// Quotes, backslashes and bytes below 0x20 are escaped. The slash, 0x7F and valid non-ASCII
// characters pass through, and invalid UTF-8 becomes U+FFFD, so the output can be parsed whatever
// bytes went in.
TEST(WriteJsonString, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/<>", "\"\x7f/<>\""},
      {"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {std::string(11, 'a') + "\xFF\"" + std::string(9, 'b') + "\xE2\x82",
       "\"" + std::string(11, 'a') + "\xEF\xBF\xBD\\\"" + std::string(9, 'b') + "\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // The text already in the string must survive, since the function appends and does not assign.
    std::string out = "prefix:";
    write_json_string(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(parse_json(c.out).ok()) << c.out;
  }
}

// Strings are handled eight bytes at a time: every special byte is tried at every position of a
// block, next to another one and alone.
TEST(WriteJsonString, AgreesWithNlohmannAndReadsBackAtEveryOffset) {
  const std::string specials[] = {"\"",     "\\",         "\n",           "\x01",           "\x1f", "/",
                                  "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\\""};
  for (const auto& special : specials) {
    // Offsets 0 to 17 pass through two full eight-byte blocks and into a third. The gap of offset
    // % 5 puts the second special byte 0 to 4 bytes after the first, and the nine c's leave the
    // last one on its own.
    for (std::size_t offset = 0; offset < 18; ++offset) {
      const std::string text =
          std::string(offset, 'a') + special + std::string(offset % 5, 'b') + special + std::string(9, 'c') + special;
      const std::string literal = Json(text).dump();
      std::string written = "x";
      write_json_string(written, text);
      EXPECT_EQ(written, "x" + literal) << testing::PrintToString(text);
      for (const auto& form : {literal, Json(text).dump(-1, ' ', true)}) {
        auto read = parse_json(form);
        ASSERT_TRUE(read.ok()) << form;
        EXPECT_EQ(read->get_ref<const std::string&>(), text) << form;
      }
    }
  }
}

// Strings are scanned sixteen bytes at a time and escaped eight at a time: each byte below 0x80
// at each position of a 40-byte text, alone and repeated up to the end.
TEST(WriteJsonString, EveryAsciiByteAtEveryPositionOfABlock) {
  // The counter is an int because a signed char can't reach 0x80, and the loop would not end.
  for (int c = 0; c < 0x80; ++c) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string alone(40, 'a');
      alone[at] = static_cast<char>(c);
      std::string repeated = alone;
      // Every third byte from `at` on is replaced: for 5 these are 5, 8, 11 and so on up to 38. As
      // 3 shares no factor with 8 or 16, the hits fall on different places in successive blocks.
      for (std::size_t k = at; k < repeated.size(); k += 3) repeated[k] = static_cast<char>(c);
      for (const auto& text : {alone, repeated}) {
        std::string written;
        write_json_string(written, text);
        // json_escaped() returns the text without quotes, so they are added here. The check is
        // fatal because a fault could otherwise be reported for thousands of the 10240 texts.
        ASSERT_EQ(written, "\"" + plain::json_escaped(text) + "\"") << "byte " << c << " at " << at;
      }
    }
  }
}

// Random valid text dense with escapes, whole and in pieces cut at random bytes (inside
// characters too): the pieces' escapes join into the whole's.
TEST(WriteJsonString, RandomTextAsTheReferenceEscapesIt) {
  // The fixed seed makes a failure repeatable. The standard defines this generator's numbers, and
  // taking remainders keeps them the same on every library, which its distributions do not
  // promise.
  std::mt19937 random(2929);
  // The NUL is built with an explicit length, since the literal "\0" would convert to an empty
  // string.
  const std::string pieces[] = {"a", "bcdefgh", "\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\x7f",
                                "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", std::string(40, 'x')};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t count = random() % 400;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    std::string written = "[";
    write_json_string(written, text);
    ASSERT_EQ(written, "[\"" + plain::json_escaped(text) + "\"") << testing::PrintToString(text);
    std::string joined;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = 1 + random() % 70;
      // Lengths run from 1 to 70. The last substr() is cut short at the end of the text, and `at`
      // may then pass the size, which ends the loop. A cut inside a character such as E2 82 AC
      // must not be taken for invalid UTF-8, or the joined text would hold U+FFFD.
      append_json_string_piece(joined, std::string_view(text).substr(at, length));
      at += length;
    }
    ASSERT_EQ(joined, plain::json_escaped(text)) << testing::PrintToString(text);
  }
}

TEST(JsonWriter, PlainStringIsWrittenAsItIs) {
  std::string text;
  JsonWriter out(text);
  // The characters of Base64 need no escape in JSON, so the value appears unchanged between its
  // quotes. An empty value still gets both quotes.
  out.begin_object().key("b64").plain_string("QUJD+/==").key("empty").plain_string("").end_object();
  EXPECT_EQ(text, R"({"b64":"QUJD+/==","empty":""})");
}

TEST(JsonWriter, PlacesCommasBetweenMembersAndElementsOnly) {
  std::string text;
  JsonWriter out(text);
  out.begin_object();
  out.key("a").number(1);
  out.key("b").begin_array();
  // Closing a nested container has to bring back the state of the outer one: the null after the
  // empty array needs a comma, although nothing was written inside that array.
  out.number_signed(-2).begin_object().end_object().begin_array().end_array().null();
  out.begin_object().key("x").boolean(false).key("y").string("s").end_object();
  out.end_array();
  const std::string name = "n";
  out.key("c").optional_string(&name);
  out.key("d").optional_string(nullptr);
  out.key("e").number_double(30000.0);
  // raw() puts the text in unchanged but counts as one value, so the next key still gets its
  // comma. value() writes the tree anew: the spaces of its source are gone and z stays before a.
  out.key("f").raw(R"({"r":[1,2]})");
  out.key("g").value(parsed(R"({"z":1, "a" : [true]})"));
  out.end_object();
  EXPECT_EQ(text,
            R"({"a":1,"b":[-2,{},[],null,{"x":false,"y":"s"}],"c":"n","d":null,"e":30000.0,"f":{"r":[1,2]},)"
            R"("g":{"z":1,"a":[true]}})");
  EXPECT_TRUE(parse_json(text).ok());
}

TEST(JsonWriter, WritesTopLevelValuesWithoutSeparators) {
  std::string text;
  // The writer is a temporary and there is no finishing call: the output is complete in `text`
  // once the last container is closed.
  JsonWriter(text).begin_array().end_array();
  EXPECT_EQ(text, "[]");
  std::string scalar;
  JsonWriter(scalar).string("x\"");
  EXPECT_EQ(scalar, R"("x\"")");
}

TEST(Writers, CompactAndPrettyKeepMemberOrder) {
  const Json doc = parsed(R"({ "z" : [1, {"b": null, "a": "\u00e9"}], "a": 1.5 })");
  EXPECT_EQ(to_compact(doc), "{\"z\":[1,{\"b\":null,\"a\":\"\xC3\xA9\"}],\"a\":1.5}");
  EXPECT_EQ(to_pretty(doc),
            "{\n  \"z\": [\n    1,\n    {\n      \"b\": null,\n      \"a\": \"\xC3\xA9\"\n    }\n  ],\n"
            "  \"a\": 1.5\n}");
  // This string never went through the reader, so it can hold a bad byte. nlohmann's dump() throws
  // on it by default, whereas to_compact() writes U+FFFD.
  EXPECT_EQ(to_compact(Json("bad\xFF")), "\"bad\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace halvero
