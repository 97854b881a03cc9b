// Linux backs a mapping with huge pages when asked (and transparent huge pages are enabled).
#include <sys/mman.h>

#include "platform/posix/memory_posix.h"

namespace quelt::platform {

void advise_huge_pages(char* start, size_t size) { madvise(start, size, MADV_HUGEPAGE); }

}  // namespace quelt::platform
