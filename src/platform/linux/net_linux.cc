// Linux bounds a blocking connect by the send time-out (SO_SNDTIMEO).
#include "platform/posix/net_posix.h"

namespace quelt::platform {

bool connect_bounded_by_send_timeout() { return true; }

}  // namespace quelt::platform
