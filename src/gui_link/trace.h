// The trace a user can switch on for the host: one line per event, appended
// to a bounded file beside the discovery record, for when the extension
// cannot reach the GUI and nobody can tell why. Off unless a marker file is
// there, under the record's own trust rule; a line never holds a message's
// body, a token or a reply's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/system.h"

namespace quelt {

// The marker and the trace's two files, in the record's directory.
inline constexpr std::string_view kTraceMarkerName = "host-trace.on";
inline constexpr std::string_view kTraceFileName = "host-trace.log";
inline constexpr std::string_view kOlderTraceFileName = "host-trace.log.1";
// The bound of one trace file; the one before it is kept beside it.
inline constexpr uint64_t kTraceFileLimit = 1024 * 1024;

// The switched-on trace of one run: its directory held open, the file
// appended to, and the process's id, which every line carries.
struct Trace {
  platform::OpenDirectory dir;
  platform::AppendFile file;
  uint64_t pid = 0;
};

// The trace for the record at `ipc_path`; nothing when it is off. Off costs
// one look for the marker; on, the marker is believed only where the record
// would be (its directory private, the marker a regular file of the user's
// that nobody else may write to, no link).
std::unique_ptr<Trace> open_trace(platform::PathView ipc_path);

// Whether the marker in `dir` (a directory open_private_dir opened) is one
// the host believes: a regular file, not a link, of the user's own, that
// nobody else may write to.
bool is_trace_marker_trusted(const platform::OpenDirectory& dir);

// Appends one line, rotating first when the line would take the file past
// kTraceFileLimit. Never fails, never throws: a trace that cannot be
// written changes nothing else.
void trace_event(Trace& trace, std::string_view event, std::string_view fields) noexcept;

// ---- The pure rules of the trace, for its tests ----

// " key=value": the value as it is when it holds only printable ASCII
// without space, quote, backslash or '=', else in double quotes with '"' and
// '\' escaped and every other byte outside printable ASCII as \xNN.
std::string trace_field(std::string_view key, std::string_view value);

// "<UTC time> quelt-host[<pid>] <event><fields>\n", the time as
// 2027-01-04T08:12:09.123Z; `fields` as trace_field writes them.
std::string trace_line(std::chrono::system_clock::time_point when, uint64_t pid,
                       std::string_view event, std::string_view fields);

// Whether a file of `size` bytes must be rotated before `line_size` more
// are appended: when they would take it past the bound, and it holds
// anything at all (a line longer than the bound goes into a file of its own).
bool trace_needs_rotation(uint64_t size, size_t line_size);

// How the browser started the host, as fields: a Chromium-family browser
// passes the extension's origin (and on Windows --parent-window=), Firefox
// the manifest's path and the add-on id. Anything else is counted, not
// quoted.
std::string argument_shape(const std::vector<std::string>& args);

// A message's "type" (as compact JSON; empty when absent) as the trace
// writes it: ping, ws-token, or other. The text of any other type is the
// message's own and may be anything, a password too, so it is never written.
std::string_view type_for_trace(std::string_view written_type);

}  // namespace quelt
