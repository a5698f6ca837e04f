// A value or an error. The project's failures are values: every operation that can fail
// across a module border returns a Result instead of throwing.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvero {

template <class E>
struct Err {
  E error;
};

// Builds the error side of any Result: `return fail("missing field `x`");`
template <class E>
Err<std::decay_t<E>> fail(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> fail(const char* e) { return Err<std::string>{e}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class U>
    requires std::is_constructible_v<E, U>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that has no value to give back.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class E = std::string>
using Status = Result<Unit, E>;

inline constexpr Unit ok_unit{};

}  // namespace halvero
