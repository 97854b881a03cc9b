// Who may change an entry, from its metadata: shared by the POSIX files that
// judge entries (system_posix.cc, fs_posix.cc).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace quelt::platform {

inline Ownership ownership_of(const struct stat& st) {
  Ownership o;
  o.owner = st.st_uid == geteuid() ? Ownership::Owner::user
            : st.st_uid == 0       ? Ownership::Owner::administrator
                                   : Ownership::Owner::other_user;
  o.others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return o;
}

}  // namespace quelt::platform
