// What POSIX leaves to each system when large blocks are mapped: whether they can be backed by
// huge pages. Each system's directory implements it.
#pragma once

#include <cstddef>

namespace quelt::platform {

// Asks that the mapping of `size` bytes at `start` (aligned to 2 MiB) be backed by huge pages.
// Only a hint: a refusal leaves ordinary pages.
void advise_huge_pages(char* start, size_t size);

}  // namespace quelt::platform
