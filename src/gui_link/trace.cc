/*
 * Builds single-line log records and appends them to a size-limited file, with one older file kept
 * behind it. open_trace looks for the marker by path and, only if it is there, hands over to
 * open_switched_on_trace, which checks it again inside the opened directory and returns the Trace
 * that later calls share. Callers make the fields with trace_field, argument_shape and
 * type_for_trace. trace_event then joins them through trace_line, rotates if needed and appends.
 * Failures end in a null Trace or a dropped line.
 */
#include "gui_link/trace.h"

#include <algorithm>

#include "gui_link/discovery.h"
#include "platform/process_id.h"

namespace quelt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Takes an unsigned char so that bytes from 0x80 up fail the upper bound instead of turning
// negative.
bool is_plain(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '='; }

// Pads on the left and never cuts: 7 at width 3 gives "007", while a number wider than the width
// is written whole. The size test also keeps the unsigned subtraction from wrapping.
void append_number(std::string& out, unsigned value, int width) {
  std::string digits = std::to_string(value);
  if (digits.size() < static_cast<size_t>(width)) out.append(width - digits.size(), '0');
  out += digits;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Rotation: the full file becomes the older one, replacing that, and a new
// file takes its name. When the rename fails nothing more is written, so
// the bound holds whatever happens.
[[gnu::cold]] bool rotate(Trace& trace) {
  const platform::Path current(kTraceFileName.begin(), kTraceFileName.end());
  const platform::Path older(kOlderTraceFileName.begin(), kOlderTraceFileName.end());
  if (!platform::rename_in(trace.dir, current, older, nullptr)) return false;
  std::optional<platform::AppendFile> fresh = platform::open_append_in(trace.dir, current, nullptr);
  if (!fresh) return false;
  // Replaced only once the new file is open; trace_event's append then goes to the new file.
  trace.file = std::move(*fresh);
  return true;
}

}  // namespace

[[gnu::cold]] std::string trace_field(std::string_view key, std::string_view value) {
  std::string out = " ";
  out.append(key).append("=");
  // An empty value counts as not plain, so it shows as key="" and not as a bare key=.
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return is_plain(static_cast<unsigned char>(c));
  });
  if (plain) return out.append(value);
  out += '"';
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      // Always two lowercase digits, high half first: a newline, 0x0A, becomes \x0a, so a value
      // cannot break the line.
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

[[gnu::cold]] std::string trace_line(std::chrono::system_clock::time_point when, uint64_t pid,
                                     std::string_view event, std::string_view fields) {
  using namespace std::chrono;
  // floor rounds down even before 1970, where a cast would round towards zero, so the time of day
  // below is never negative.
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  std::string line;
  // The fixed text takes 39 characters, which leaves 9 for the process id; a longer id only makes
  // the string grow.
  line.reserve(48 + event.size() + fields.size());
  append_number(line, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  line += '-';
  append_number(line, static_cast<unsigned>(date.month()), 2);
  line += '-';
  append_number(line, static_cast<unsigned>(date.day()), 2);
  line += 'T';
  append_number(line, static_cast<unsigned>(time.hours().count()), 2);
  line += ':';
  append_number(line, static_cast<unsigned>(time.minutes().count()), 2);
  line += ':';
  append_number(line, static_cast<unsigned>(time.seconds().count()), 2);
  line += '.';
  append_number(line, static_cast<unsigned>(time.subseconds().count()), 3);
  line += "Z quelt-host[" + std::to_string(pid) + "] ";
  // No separator is added, because each field from trace_field starts with its own space.
  line.append(event).append(fields);
  line += '\n';
  return line;
}

bool trace_needs_rotation(uint64_t size, size_t line_size) {
  // Compares with the room left, so no sum can overflow, and min makes that room 0 for a file
  // already past the limit. At size 1048500 the room is 76: a line of 76 bytes still fits, one of
  // 77 rotates.
  return size > 0 && line_size > kTraceFileLimit - std::min(size, kTraceFileLimit);
}

[[gnu::cold]] std::string argument_shape(const std::vector<std::string>& args) {
  constexpr std::string_view kParentWindow = "--parent-window=";
  const bool parent_window = std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return starts_with(a, kParentWindow);
  });
  const std::string parent = trace_field("parent-window", parent_window ? "yes" : "no");
  if (args.empty()) return trace_field("args", "none") + parent;
  if (starts_with(args[0], "chrome-extension://")) {
    std::string fields = trace_field("args", "chromium") + trace_field("origin", args[0]) + parent;
    // Cannot wrap: args[0] is the origin, so a parent-window argument is a further element. Three
    // arguments including one of those leave 1.
    const size_t others = args.size() - 1 - (parent_window ? 1 : 0);
    if (others > 0) fields += trace_field("other-args", std::to_string(others));
    return fields;
  }
  // Firefox: the manifest's path, then the add-on id.
  if (args.size() == 2 && !starts_with(args[0], "-") && !starts_with(args[1], "-")) {
    return trace_field("args", "firefox") + trace_field("manifest", args[0]) +
           trace_field("addon", args[1]) + parent;
  }
  return trace_field("args", "other") + trace_field("count", std::to_string(args.size())) + parent;
}

// The views returned are of literals, so they outlive the argument.
std::string_view type_for_trace(std::string_view written_type) {
  // Compared on the written text, as the handler classifies a message.
  if (written_type == R"("ping")") return "ping";
  if (written_type == R"("ws-token")") return "ws-token";
  return "other";
}

[[gnu::cold]] bool is_trace_marker_trusted(const platform::OpenDirectory& dir) {
  const platform::Path marker(kTraceMarkerName.begin(), kTraceMarkerName.end());
  std::optional<platform::Ownership> owner = platform::file_ownership_in(dir, marker);
  // A failed ownership lookup counts as a refusal.
  return owner && owner->owner == platform::Ownership::Owner::user && !owner->others_may_write;
}

// The trace once its marker is there. Kept apart from the host's hot code,
// so that a run with the trace off touches none of it.
[[gnu::cold]] std::unique_ptr<Trace> open_switched_on_trace(const platform::Path& dir) {
  std::optional<platform::OpenDirectory> opened = open_private_dir(dir, nullptr);
  if (!opened || !is_trace_marker_trusted(*opened)) return nullptr;
  const platform::Path name(kTraceFileName.begin(), kTraceFileName.end());
  std::optional<platform::AppendFile> file = platform::open_append_in(*opened, name, nullptr);
  if (!file) return nullptr;
  auto trace = std::make_unique<Trace>();
  trace->dir = std::move(*opened);
  trace->file = std::move(*file);
  trace->pid = platform::current_process_id();
  return trace;
}

std::unique_ptr<Trace> open_trace(platform::PathView ipc_path) {
  std::optional<platform::Path> dir = platform::parent_dir(ipc_path);
  if (!dir) return nullptr;
  // Off, this one look is all the trace costs.
  if (!platform::entry_exists(platform::join_path(*dir, kTraceMarkerName))) return nullptr;
  return open_switched_on_trace(*dir);
}

[[gnu::cold]] void trace_event(Trace& trace, std::string_view event,
                               std::string_view fields) noexcept {
  try {
    const std::string line = trace_line(std::chrono::system_clock::now(), trace.pid, event, fields);
    std::optional<uint64_t> size = platform::file_size(trace.file);
    // Without a size the limit cannot be checked, so the line is dropped.
    if (!size) return;
    if (trace_needs_rotation(*size, line.size()) && !rotate(trace)) return;
    platform::append_bytes(trace.file, line, nullptr);
  } catch (...) {
    // Out of memory for a line: that line is lost, nothing else.
  }
}

}  // namespace quelt
