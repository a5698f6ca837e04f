/*
 * Turns the text of a folder's settings file into a FolderSettings value and back. Reading
 * resolves the folder, loads the file and hands its text to a recursive-descent decoder, whose
 * readers share one cursor, `pos_`, and one stop record, `stop_`; the first reader to return false
 * ends the whole decode. Objects with fixed keys are described by tables of Member entries whose
 * callbacks store into the caller's result, so one pair of routines serves the settings, a header
 * and the auth alike. Writing builds a Json document and replaces the file whole, or deletes the
 * file when the settings are empty.
 */
#include "core/workspace/folder_settings_file.hpp"

#include <functional>
#include <span>

#include "core/workspace/file_text.hpp"
#include "core/json/json.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {
namespace {

// Where decoding stopped and why; an empty message marks a syntax error, which the JSON
// reader words.
struct Stop {
  std::string message;
  std::size_t at = 0;  // bytes consumed when it stopped
};

// One field of a record. The order of a table of these matters: it gives the element order of the
// array form and decides which missing field is reported first. `read` captures its target by
// reference, so a table must not outlive the call that builds it.
struct Member {
  std::string_view key;
  bool required;
  std::function<bool()> read;
};

// Decodes the file's text in one pass, the way the settings are laid out, so that an error
// names the place where reading stopped and a repeated key is seen (a document would have
// merged it). Every reader returns false after recording the stop.
class SettingsDecoder {
 public:
  // Keeps a view only, so the text must outlive the decoder. The cursor is not rewound, so a
  // decoder serves for one decode().
  explicit SettingsDecoder(std::string_view text) : text_(text) {}

  // A partly filled result is dropped on failure, which is why the readers may store values before
  // the rest of the text is known to be good.
  Result<FolderSettings> decode() {
    FolderSettings settings;
    if (settings_record(settings) && at_end()) return settings;
    if (stop_.message.empty()) {
      // A syntax stop has no wording of its own, so the whole text is parsed again by the JSON
      // reader and its error is passed on as it is, without a position added here.
      auto parsed = parse_json(text_);
      if (!parsed) return fail(std::move(parsed).error());
      stop_.message = "syntax error";  // the reader accepts what this decoder does not: not expected
    }
    return fail(stop_.message + position(stop_.at));
  }

 private:
  std::string position(std::size_t at) const {
    // The search starts at the last consumed byte; the test for 0 keeps `at - 1` from wrapping
    // round.
    const std::size_t feed = text_.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t line_start = (feed == std::string_view::npos || at == 0) ? 0 : feed + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n';
    return " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
  }

  // Gives a zero byte at the end of the text. No token starts with one, so callers can compare
  // without a bounds check.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool syntax() {
    stop_ = {"", pos_};
    return false;
  }
  bool stop(std::string message, std::size_t at) {
    stop_ = {std::move(message), at};
    return false;
  }
  // Only white space may follow the top-level value; anything else is a syntax error.
  bool at_end() {
    skip_space();
    return pos_ == text_.size() || syntax();
  }

  // Compares the word alone, not what follows it: "nullx" passes here and fails on the "x" when
  // the caller looks for a comma or a closing bracket.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return syntax();
    pos_ += word.size();
    return true;
  }

  // Reads exactly four hex digits, most significant first: "20AC" gives 0x20AC.
  bool hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return syntax();
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
      else return syntax();
    }
    return true;
  }

  // Splits the code point into six-bit groups behind a lead byte that tells the length: 0x20AC
  // becomes E2 82 AC. Surrogates must be combined or rejected before this, since they would be
  // encoded like any other three-byte value.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool unicode_escape(std::string& out) {
    unsigned code = 0;
    if (!hex4(code)) return false;
    // A low surrogate with no high one before it stands for no character.
    if (code >= 0xDC00 && code <= 0xDFFF) return syntax();
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (text_.substr(pos_, 2) != "\\u") return syntax();
      pos_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return syntax();
      // Each half of the pair carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  // A string literal; `pos_` is on its opening quote.
  bool raw_string(std::string& out) {
    // The text is appended to `out`, so callers pass an empty string. Bytes from 0x80 up are
    // copied unchecked, which relies on the text having been validated as UTF-8 before decoding.
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return syntax();
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON allows control characters in a string only as escapes, so a raw line feed or tab is
      // an error.
      if (static_cast<unsigned char>(c) < 0x20) return syntax();
      ++pos_;
      if (c != '\\') {
        out += c;
        continue;
      }
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default: return syntax();
      }
    }
  }

  bool digits() {
    const std::size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start || syntax();
  }

  // Checks the JSON grammar here, then leaves the conversion to the JSON reader, whose own refusal
  // becomes the message.
  bool number(Json& out) {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    // A leading zero stands alone: for "01" the number ends after the 0, and the 1 then fails
    // where the caller expects a comma or a closing bracket.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return false;
    }
    auto parsed = parse_json(text_.substr(start, pos_ - start));
    if (!parsed) return stop(std::move(parsed).error(), pos_);
    out = std::move(parsed).value();
    return true;
  }

  // The value does not have the expected type: scalars are read to be named, a sequence or a
  // map is named from its first byte.
  bool wrong_type(std::string_view expected) {
    Json found;
    switch (peek()) {
      case 'n':
        if (!literal("null")) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        found = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        found = false;
        break;
      case '"': {
        std::string text;
        if (!raw_string(text)) return false;
        found = std::move(text);
        break;
      }
      case '[': found = Json::array(); break;
      case '{': found = Json::object(); break;
      default:
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return syntax();
        if (!number(found)) return false;
    }
    // A scalar has been consumed by now and a container has not, so the column differs:
    // {"headers":null} stops at column 15, the end of the null, while {"docs":[]} stops at column
    // 8, just before the bracket.
    return stop(invalid_type(found, expected), pos_);
  }

  bool colon() {
    skip_space();
    if (peek() != ':') return syntax();
    ++pos_;
    return true;
  }

  // Before the next element of an array or member of an object: the comma after the first.
  bool separator(bool first) {
    if (first) return true;
    if (peek() != ',') return syntax();
    ++pos_;
    skip_space();
    return true;
  }

  // Passes over the value of an unknown key while still checking its syntax. `depth` limits the
  // recursion, and with it the stack that nested brackets can use.
  bool skip_value(std::size_t depth) {
    skip_space();
    const char open = peek();
    if (open == '{' || open == '[') {
      if (depth > kMaxJsonDepth) return syntax();
      const char close = open == '{' ? '}' : ']';
      ++pos_;
      for (bool first = true;; first = false) {
        skip_space();
        if (peek() == close) {
          ++pos_;
          return true;
        }
        // The closing bracket is looked for before the comma, so after a comma another element
        // must come: "[1,]" fails because "]" starts no value.
        if (!separator(first)) return false;
        if (open == '{') {
          if (peek() != '"') return syntax();
          std::string key;
          if (!raw_string(key) || !colon()) return false;
        }
        if (!skip_value(depth + 1)) return false;
      }
    }
    if (open == '"') {
      std::string text;
      return raw_string(text);
    }
    if (open == 't') return literal("true");
    if (open == 'f') return literal("false");
    if (open == 'n') return literal("null");
    if (open == '-' || (open >= '0' && open <= '9')) {
      Json ignored;
      return number(ignored);
    }
    return syntax();
  }

  // Reads the members in any order; the opening brace is already consumed.
  bool record_object(std::span<const Member> members) {
    std::vector<bool> seen(members.size(), false);
    for (bool first = true;; first = false) {
      skip_space();
      if (peek() == '}') break;
      if (!separator(first)) return false;
      if (peek() != '"') return syntax();
      std::string key;
      if (!raw_string(key)) return false;
      std::size_t index = 0;
      while (index < members.size() && members[index].key != key) ++index;
      // Unknown keys are ignored, even repeated ones, so a file with additional fields still
      // loads.
      if (index == members.size()) {
        if (!colon() || !skip_value(2)) return false;
        continue;
      }
      // Stops before the second value is read: {"docs":"a","docs":"b"} fails at column 18, the end
      // of the second key.
      if (seen[index]) {
        skip_space();
        return stop("duplicate field `" + key + "`", pos_);
      }
      seen[index] = true;
      if (!colon() || !members[index].read()) return false;
    }
    ++pos_;  // the closing brace, also when a field is missing
    // Fields can be missed only once the object is closed, so {"headers":[{"name":"A"}]} reports
    // `value` at column 24, the header's closing brace.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].required && !seen[i]) return stop(missing_field(members[i].key), pos_);
    }
    return true;
  }

  // The array form of a record: values without keys, in table order. Optional members may be left
  // off at the end and keep their defaults.
  bool record_array(std::span<const Member> members, std::string_view description) {
    bool read_any = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
      skip_space();
      if (peek() == ']') {
        // The bracket is not consumed here, so each remaining member meets it again, and a
        // required one among them fails. For the header ["A"] that is index 1, reported as length
        // 1 where 3 elements are expected.
        if (!members[i].required) continue;
        ++pos_;
        return stop(invalid_length(i, std::string(description) + " with " + std::to_string(members.size()) +
                                          " elements"),
                    pos_);
      }
      if (!separator(!read_any)) return false;
      if (peek() == ']') return syntax();
      if (!members[i].read()) return false;
      read_any = true;
    }
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    if (peek() != ',') return syntax();
    ++pos_;
    skip_space();
    if (peek() == ']') return syntax();
    // One more element than the table has. The position includes the first byte of that element.
    return stop("trailing characters", pos_ + 1);
  }

  bool record(std::span<const Member> members, std::string_view description) {
    skip_space();
    if (peek() == '{') {
      ++pos_;
      return record_object(members);
    }
    if (peek() == '[') {
      ++pos_;
      return record_array(members, description);
    }
    return wrong_type(description);
  }

  bool string(std::string& out) {
    skip_space();
    if (peek() != '"') return wrong_type("a string");
    return raw_string(out);
  }

  bool optional_string(std::optional<std::string>& out) {
    skip_space();
    if (peek() == 'n') {
      out.reset();
      return literal("null");
    }
    std::string text;
    if (!string(text)) return false;
    out = std::move(text);
    return true;
  }

  bool boolean(bool& out) {
    skip_space();
    if (peek() == 't') {
      out = true;
      return literal("true");
    }
    if (peek() == 'f') {
      out = false;
      return literal("false");
    }
    return wrong_type("a boolean");
  }

  bool string_map(StringMap& out) {
    skip_space();
    if (peek() != '{') return wrong_type("a map");
    ++pos_;
    for (bool first = true;; first = false) {
      skip_space();
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (!separator(first)) return false;
      if (peek() != '"') return syntax();
      std::string key;
      std::string value;
      if (!raw_string(key) || !colon() || !string(value)) return false;
      // A repeated name is no error here, unlike a repeated record field: the last value wins.
      out.insert_or_assign(std::move(key), std::move(value));
    }
  }

  bool header(KeyValue& out) {
    const Member members[] = {
        {"name", true, [&] { return string(out.name); }},
        {"value", true, [&] { return string(out.value); }},
        {"enabled", false, [&] { return boolean(out.enabled); }},
    };
    return record(members, "struct KeyValue");
  }

  bool headers(std::vector<KeyValue>& out) {
    skip_space();
    if (peek() != '[') return wrong_type("a sequence");
    ++pos_;
    for (bool first = true;; first = false) {
      skip_space();
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (!separator(first)) return false;
      KeyValue entry;
      if (!header(entry)) return false;
      out.push_back(std::move(entry));
    }
  }

  bool auth(std::optional<Auth>& out) {
    skip_space();
    if (peek() == 'n') {
      out.reset();
      return literal("null");
    }
    // Filled apart and moved into `out` only when the whole record has been read.
    Auth auth;
    const Member members[] = {
        {"kind", true, [&] { return string(auth.kind); }},
        {"params", false, [&] { return string_map(auth.params); }},
    };
    if (!record(members, "struct Auth")) return false;
    out = std::move(auth);
    return true;
  }

  // Every field is optional, so "{}" decodes to default settings. The auth, the scripts and the
  // docs accept null as absent; headers and variables do not, and must be a sequence and a map
  // when present.
  bool settings_record(FolderSettings& out) {
    const Member members[] = {
        {"headers", false, [&] { return headers(out.headers); }},
        {"auth", false, [&] { return auth(out.auth); }},
        {"variables", false, [&] { return string_map(out.variables); }},
        {"preScript", false, [&] { return optional_string(out.preScript); }},
        {"postScript", false, [&] { return optional_string(out.postScript); }},
        {"docs", false, [&] { return optional_string(out.docs); }},
    };
    return record(members, "struct FolderSettings");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Stop stop_;
};

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json string_map_json(const StringMap& map) {
  Json object = Json::object();
  for (const auto& [name, value] : map) object[name] = value;
  return object;
}

// Writes all six keys even when unset, in forms that the decoder accepts: an empty array or object
// for headers and variables, null for the rest.
Json settings_json(const FolderSettings& settings) {
  Json headers = Json::array();
  for (const KeyValue& header : settings.headers) {
    headers.push_back(Json{{"name", header.name}, {"value", header.value}, {"enabled", header.enabled}});
  }
  Json auth = nullptr;
  if (settings.auth) auth = Json{{"kind", settings.auth->kind}, {"params", string_map_json(settings.auth->params)}};
  Json object = Json::object();
  object["headers"] = std::move(headers);
  object["auth"] = std::move(auth);
  object["variables"] = string_map_json(settings.variables);
  object["preScript"] = text_or_null(settings.preScript);
  object["postScript"] = text_or_null(settings.postScript);
  object["docs"] = text_or_null(settings.docs);
  return object;
}

}  // namespace

// Decides whether write_folder_settings deletes the file, so a field added to FolderSettings must
// be tested here too, or a folder that sets only that field would lose it.
bool folder_settings_empty(const FolderSettings& settings) {
  return settings.headers.empty() && !settings.auth && settings.variables.empty() && !settings.preScript &&
         !settings.postScript && !settings.docs;
}

Result<FolderSettings> decode_folder_settings_text(std::string_view text) {
  // The JSON reader would skip the mark, so the decoder alone would report a bare syntax error.
  if (text.starts_with(kByteOrderMark)) return fail(std::string("a byte order mark is not JSON at line 1 column 1"));
  // Must come before the decoder, which copies string bytes without checking them.
  if (!is_valid_utf8(text)) {
    auto parsed = parse_json(text);
    return fail(parsed ? std::string("invalid unicode code point") : std::move(parsed).error());
  }
  return SettingsDecoder(text).decode();
}

Result<FolderSettings, WorkspaceError> read_folder_settings(const std::filesystem::path& root, std::string_view dir) {
  auto folder = resolve_workspace_path(root, dir);
  if (!folder) return fail(std::move(folder).error());
  auto text = read_utf8_file(*folder / ".folder.json");
  // Any read failure counts as no settings, including a file that is not UTF-8; only text that was
  // read but does not decode is reported.
  if (!text) return FolderSettings{};
  auto settings = decode_folder_settings_text(*text);
  if (!settings) return fail(WorkspaceError::invalid_json(std::string(dir) + "/.folder.json", std::move(settings).error()));
  return std::move(settings).value();
}

Status<WorkspaceError> write_folder_settings(const std::filesystem::path& root, std::string_view dir,
                                             const FolderSettings& settings) {
  auto folder = resolve_workspace_path(root, dir);
  if (!folder) return fail(std::move(folder).error());
  const std::filesystem::path file = *folder / ".folder.json";
  if (folder_settings_empty(settings)) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return ok_unit;
  }
  // The extension ".json" is replaced, which gives ".folder.json.tmp" in the same folder, so the
  // rename stays within one directory.
  return write_file_replacing(file, temp_file_for(file, "json.tmp"), to_pretty(settings_json(settings)) + "\n");
}

}  // namespace halvero
