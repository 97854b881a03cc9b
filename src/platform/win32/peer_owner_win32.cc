#include "platform/net.h"

namespace quelt::platform {

// Windows offers no owner for the far end of a loopback connection that the
// host could rely on; the connection is made as before.
PeerOwner loopback_peer_owner(const Socket&) { return PeerOwner::unknown; }

}  // namespace quelt::platform
