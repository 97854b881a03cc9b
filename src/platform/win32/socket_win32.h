// Creating a socket that no child process inherits, with the fallback for
// systems that do not know WSA_FLAG_NO_HANDLE_INHERIT. The creating function
// is a parameter so that the fallback can be tested where the flag is known.
#pragma once

#include <winsock2.h>

namespace quelt::platform {

using WsaSocketFn = SOCKET(WSAAPI*)(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD);

// Overlapped, or the socket time-outs would not apply.
SOCKET create_uninheritable_socket(int family, int type, int protocol, WSAPROTOCOL_INFOW* info,
                                   WsaSocketFn create = WSASocketW);

}  // namespace quelt::platform
