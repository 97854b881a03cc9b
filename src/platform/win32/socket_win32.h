// Creating a socket that no child process inherits, with the fallback for
// systems that do not know WSA_FLAG_NO_HANDLE_INHERIT (the creating function
// is a parameter so that the fallback can be tested where the flag is known),
// and the socket time-outs as Winsock takes them.
#pragma once

#include <winsock2.h>

#include "platform/clock.h"

namespace quelt::platform {

using WsaSocketFn = SOCKET(WSAAPI*)(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD);

// Overlapped, or the socket time-outs would not apply.
SOCKET create_uninheritable_socket(int family, int type, int protocol, WSAPROTOCOL_INFOW* info,
                                   WsaSocketFn create = WSASocketW);

// Milliseconds for SO_RCVTIMEO and SO_SNDTIMEO: rounded up to the next whole
// millisecond, 0xFFFFFFFF (no time-out) when too large to hold; a span that
// is not positive gives 0, which is not applied at all.
DWORD socket_timeout_millis(Duration span);

}  // namespace quelt::platform
