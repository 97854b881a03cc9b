// What POSIX leaves to each system when connecting: whether a blocking connect gives up after the
// socket's send time-out. Each system's directory implements it.
#pragma once

namespace quelt::platform {

// True where a blocking connect fails (with EINPROGRESS) once the send time-out has passed; the
// connect then needs no poll, no clock and no switching of modes, which a short-lived process
// feels at its start.
bool connect_bounded_by_send_timeout();

}  // namespace quelt::platform
