// How the metadata of a Windows path is judged, kept apart from the system
// calls that fetch it so that every branch can be tested on any platform.
#pragma once

#include <cstdint>

namespace quelt::windows_metadata {

inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;
inline constexpr uint32_t kTagNameSurrogate = 0x20000000;

struct Metadata {
  uint32_t attributes = 0;
  uint32_t reparse_tag = 0;
  // Read from the directory entry itself because its target could not be
  // opened; a link seen there was not followed.
  bool from_entry = false;
};

// A symbolic link or junction.
inline bool is_name_surrogate(const Metadata& m) {
  return (m.attributes & kAttributeReparsePoint) != 0 && (m.reparse_tag & kTagNameSurrogate) != 0;
}

// Metadata that counts as read: a link that could not be followed does not.
inline bool counts_as_read(const Metadata& m) { return !(m.from_entry && is_name_surrogate(m)); }

inline bool names_directory(const Metadata& m) {
  return counts_as_read(m) && (m.attributes & kAttributeDirectory) != 0 && !is_name_surrogate(m);
}

}  // namespace quelt::windows_metadata
