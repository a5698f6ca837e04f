// Which shell operations the interface may call: the program's fixed grant table and the check
// that the shell makes before every call from a page.
//
// Shell operations are called by the name "plugin:<plugin>|<command>" (for example
// "plugin:window|set_size"); any other name is one of the program's own commands. All grants
// are for the window "main" showing the program's own files; nothing else gets any operation.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace halvero::app {

struct OperationKey {
  std::string plugin;
  std::string command;
  auto operator<=>(const OperationKey&) const = default;
};

// One permission's grant of an operation: to calling windows whose label matches one of the
// glob patterns, and only for pages loaded from the program's own files.
struct OperationGrant {
  std::vector<std::string> windows;
  bool operator==(const OperationGrant&) const = default;
};

class CapabilityTable {
 public:
  // Operation -> one grant per permission that names it (some operations are named twice;
  // the second grant changes nothing).
  using Grants = std::map<OperationKey, std::vector<OperationGrant>>;

  CapabilityTable(Grants granted, std::vector<std::string> opener_urls)
      : granted_(std::move(granted)), opener_urls_(std::move(opener_urls)) {}

  const Grants& granted() const { return granted_; }
  // The opener's URL allow list: scheme patterns where "*" stands for any run of characters.
  std::span<const std::string> opener_urls() const { return opener_urls_; }

  // Whether a call of `name` from the window labelled `window_label` may proceed. A shell
  // operation needs a grant matching the window, and a local page; one of the program's own
  // commands needs only a local page. Refusal: "Command {name} not allowed by ACL".
  Status<> check(std::string_view name, std::string_view window_label, bool is_local) const;

  // Whether the opener may open `url`: it must match an allow pattern.
  // Refusal: "Not allowed to open url {url}".
  Status<> opener_allows(std::string_view url) const;

 private:
  Grants granted_;
  std::vector<std::string> opener_urls_;
};

// The operation named by a call, or none when the name is not "plugin:<plugin>|<command>".
std::optional<OperationKey> operation_key(std::string_view name);

// The program's table, built on first use (the start-up thread builds it with the context).
const CapabilityTable& capability_table();

// capability_table().check(...) and capability_table().opener_allows(...).
Status<> check_capability(std::string_view name, std::string_view window_label, bool is_local);
Status<> opener_allows(std::string_view url);

}  // namespace halvero::app
