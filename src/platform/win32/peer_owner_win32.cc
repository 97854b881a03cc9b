#include "platform/net.h"

namespace quelt::platform {

// Windows offers no owner for the far end of a loopback connection that a
// caller could rely on.
PeerOwner loopback_peer_owner(const Socket&) { return PeerOwner::unknown; }

}  // namespace quelt::platform
