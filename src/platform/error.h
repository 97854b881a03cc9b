// The one way an operation tells why it failed. An operation that can fail
// returns bool or std::optional<T> and takes a last parameter
// `std::string* err`: on failure it stores the reason there, in words a
// person can act on, unless `err` is null (a caller that by contract reports
// nothing passes nullptr). On success `*err` is left alone.
#pragma once

#include <string>
#include <utility>

namespace quelt {

// Hands `reason` to the caller when it asked for one. Returns false, so that
// a bool operation can end with `return fail_with(err, "...");`.
inline bool fail_with(std::string* err, std::string reason) {
  if (err != nullptr) *err = std::move(reason);
  return false;
}

}  // namespace quelt
