// The one way an operation tells why it failed. An operation that can fail
// returns bool or std::optional<T> and takes a last parameter
// `std::string* err`: on failure it stores the reason there, in words a
// person can act on, unless `err` is null (a caller that by contract reports
// nothing passes nullptr). On success `*err` is left alone.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>

namespace quelt {

// What a failed operation returns, converted to the caller's result type:
// false where it returns bool, nothing where it returns std::optional. (Not for
// std::optional<bool>, whose own constructor would take the false as a value.)
struct Failed {
  template <class T>
  requires std::same_as<T, bool>
  constexpr operator T() const { return false; }
  template <class T>
  constexpr operator std::optional<T>() const {
    return std::nullopt;
  }
};

// Hands `reason` to the caller when it asked for one, so that a failure is
// one line: `return fail_with(err, "...");`.
inline Failed fail_with(std::string* err, std::string reason) {
  if (err != nullptr) *err = std::move(reason);
  return {};
}

}  // namespace quelt
