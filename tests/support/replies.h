// The host's own replies as the extension receives them, written out in full.
#pragma once

#include <string_view>

namespace quelt::test_support {

inline constexpr std::string_view kBadJsonReply = R"({"ok":false,"error":"bad json"})";
inline constexpr std::string_view kNotRunningReply =
    R"({"ok":false,"error":"quelt is not running"})";
inline constexpr std::string_view kStartingReply = R"({"ok":false,"error":"quelt is starting"})";
inline constexpr std::string_view kNoWebSocketReply =
    R"({"ok":false,"error":"quelt has no websocket port"})";

}  // namespace quelt::test_support
