// The largest frames a browser can send, each through a fresh relay process:
// quelt-host against minimal-relay, which only moves the bytes, in three
// forms: its body on the heap (4 KiB pages); with --huge-pages
// ("huge-relay") in huge pages as the host's large buffers are; and with
// --big-pipe as well ("pipe-relay"), its standard-input pipe grown to 1 MiB
// for a large body as the host's is, the fastest of the three. Five
// documents of at most 64 MiB:
//   twitter  twitter.json's statuses, compact in their own member order,
//            repeated inside {"statuses":[...]} (what a real page sends)
//   bytes    {"data":[n,n,...]}, random integers 0 to 255 (a file sent as
//            an array of bytes)
//   zeros    {"a":[0,0,...]} (the most values per byte)
//   base64   {"file":"..."}, one string of base64 text (a file as text)
//   strings  {"texts":[...]}, many short strings with escapes and
//            characters outside ASCII, raw and escaped
// Then the other way: a small message whose reply from the GUI is large, of
// 1 MiB and of 64 MiB (less the line feed), tweets and small numbers as
// above; the host checks that the reply line is a JSON object before it
// passes it on. A browser takes at most 1 MiB from a host, so the 64 MiB
// replies are read and checked whole and then answered "reply too large":
// for the host their figure is the time to take in the line, against
// minimal-relay's to pass it on.
// Each run is timed from just before the spawn to the reply's last byte:
// throughput is payload (or reply) bytes over that time. Peak memory is the
// child's VmHWM as a multiple of the payload (or reply). Rounds alternate the
// order of the relays so that drift in machine load touches all alike; the
// tables give the median over the rounds. OTHER_HOST, a second build of
// quelt-host, joins the rounds as another relay, so that two builds are
// compared under the same load. --frames leaves out the large replies.
// Last, the floor for any host that checks what it relays: how long
// simdjson's DOM parser (the fastest JSON reader Debian has; it only reads,
// in this process, on a warm parser) takes for each document, and what
// throughput a relay would keep if it added only that to pipe-relay's time;
// beside it, in the same rounds, the host's own JSON work on the document
// (compact_object over a copy of the payload, as the host does it), and
// simdjson's parse followed by its own compact writer (to_string): the
// nearest the library comes to the host's job, though it orders no members.
//   large_frame_bench [--frames] HOST MINIMAL_RELAY [ROUNDS [OTHER_HOST]]
//   large_frame_bench --write-documents DIR   (each payload as DIR/NAME.json,
//                                              for profiling outside a relay)
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "frame_bytes.h"
#include "json/compact.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "relay_run.h"
#include "scripted_gui.h"
#include "simdjson.h"
#include "temp_dir.h"

namespace {

namespace bench = quelt::bench;
namespace support = quelt::test_support;

constexpr size_t kLimit = 64u * 1024 * 1024;
constexpr std::string_view kToken = "bench-token";
// The index of pipe-relay among the relays: the floor adds the parse to its time.
constexpr size_t kFastestRelay = 3;

// Copies JSON text without its white space, keeping member order and strings
// as written, except that \u escapes of non-ASCII characters become their
// UTF-8 bytes. The input is a data file of ours, trusted to be valid JSON.
struct Compactor {
  std::string_view text;
  size_t at = 0;

  void skip_space() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
      ++at;
    }
  }

  uint32_t hex4(size_t from) const {
    uint32_t value = 0;
    std::from_chars(text.data() + from, text.data() + from + 4, value, 16);
    return value;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }

  void string(std::string& out) {
    out += '"';
    ++at;
    while (true) {
      const char c = text[at];
      if (c == '"') break;
      if (c == '\\' && text[at + 1] == 'u') {
        uint32_t cp = hex4(at + 2);
        size_t length = 6;
        const bool high = cp >= 0xD800 && cp < 0xDC00;
        if (high && text.substr(at + 6, 2) == "\\u") {
          const uint32_t low = hex4(at + 8);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            length = 12;
          }
        }
        // A lone surrogate has no UTF-8 form and keeps its escape.
        if (cp >= 0x80 && (cp < 0xD800 || cp >= 0xE000)) {
          append_utf8(out, cp);
          at += length;
          continue;
        }
      }
      if (c == '\\') {
        out.append(text.substr(at, 2));
        at += 2;
        continue;
      }
      out += c;
      ++at;
    }
    out += '"';
    ++at;
  }

  void value(std::string& out) {
    skip_space();
    const char open = text[at];
    if (open == '"') return string(out);
    if (open == '{' || open == '[') {
      const char close = open == '{' ? '}' : ']';
      out += open;
      ++at;
      skip_space();
      if (text[at] == close) {
        out += close;
        ++at;
        return;
      }
      while (true) {
        if (open == '{') {
          skip_space();
          string(out);
          skip_space();
          ++at;  // the colon
          out += ':';
        }
        value(out);
        skip_space();
        const char next = text[at++];
        out += next;
        if (next == close) return;
      }
    }
    const size_t end = text.find_first_of(",]} \t\r\n", at);
    out.append(text.substr(at, end - at));
    at = end;
  }
};

// The elements of the top-level member "statuses", each written compactly.
std::vector<std::string> statuses_of(std::string_view text) {
  Compactor in{text};
  std::vector<std::string> statuses;
  in.skip_space();
  ++in.at;  // {
  while (true) {
    in.skip_space();
    std::string key;
    in.string(key);
    in.skip_space();
    ++in.at;  // :
    in.skip_space();
    if (key == R"("statuses")" && in.text[in.at] == '[') {
      ++in.at;
      while (true) {
        in.value(statuses.emplace_back());
        in.skip_space();
        if (in.text[in.at++] == ']') break;
      }
    } else {
      std::string ignored;
      in.value(ignored);
    }
    in.skip_space();
    if (in.text[in.at++] == '}') break;
  }
  return statuses;
}

std::string twitter_document(size_t limit = kLimit) {
  const std::string path = std::string(QUELT_BENCH_DATA_DIR) + "/twitter.json";
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<std::string> statuses = statuses_of(text);
  if (statuses.empty()) bench::fail("no statuses in " + path);
  std::string out = R"({"statuses":[)";
  out.reserve(limit);
  for (size_t i = 0;; ++i) {
    const std::string& status = statuses[i % statuses.size()];
    if (out.size() + (i > 0 ? 1 : 0) + status.size() + 2 > limit) break;
    if (i > 0) out += ',';
    out += status;
  }
  out += "]}";
  return out;
}

std::string bytes_document(size_t limit = kLimit) {
  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out = R"({"data":[)";
  out.reserve(limit);
  char digits[4];
  for (bool first = true;; first = false) {
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, byte(random));
    const size_t size = static_cast<size_t>(end - digits);
    if (out.size() + (first ? 0 : 1) + size + 2 > limit) break;
    if (!first) out += ',';
    out.append(digits, size);
  }
  out += "]}";
  return out;
}

std::string zeros_document() {
  const size_t count = (kLimit - 8) / 2;
  std::string out = R"({"a":[)";
  out.reserve(kLimit);
  for (size_t i = 1; i < count; ++i) out += "0,";
  out += "0]}";
  return out;
}

std::string base64_document() {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(20261214);
  std::string out = R"({"file":")";
  const size_t text = (kLimit - out.size() - 2) / 4 * 4;
  out.reserve(kLimit);
  for (size_t i = 0; i < text; ++i) out += kDigits[random() % 64];
  out += "\"}";
  return out;
}

std::string strings_document() {
  // Pieces as JSON text: plain words, escapes the writer keeps, escapes it
  // writes as UTF-8, and raw UTF-8 of two, three and four bytes.
  static constexpr std::string_view kPieces[] = {"hello",
                                                 "world",
                                                 " ",
                                                 "quelt",
                                                 "path",
                                                 R"(\")",
                                                 R"(\\)",
                                                 R"(\n)",
                                                 R"(\t)",
                                                 R"(\/)",
                                                 R"(\u00e9)",
                                                 "Z\xc3\xbc"
                                                 "rich",
                                                 "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                                 "\xf0\x9f\x98\x80",
                                                 "caf\xc3\xa9",
                                                 "x"};
  std::mt19937 random(20261215);
  std::string out = R"({"texts":[)";
  out.reserve(kLimit);
  std::string item;
  for (bool first = true;; first = false) {
    item.assign(1, '"');
    const size_t pieces = 2 + random() % 6;
    for (size_t i = 0; i < pieces; ++i) item += kPieces[random() % std::size(kPieces)];
    item += '"';
    if (out.size() + 1 + item.size() + 2 > kLimit) break;
    if (!first) out += ',';
    out += item;
  }
  out += "]}";
  return out;
}

struct Document {
  std::string name;
  std::string frame;
  size_t payload_size;
};

Document make_document(std::string name, std::string payload) {
  if (payload.size() > kLimit) bench::fail(name + " is larger than a frame may be");
  const size_t size = payload.size();
  Document document{std::move(name), support::frame(payload), size};
  return document;
}

// One relay on one document, over the rounds.
struct Cell {
  std::vector<double> mb_per_s;
  std::vector<double> peak_ratio;
  std::vector<double> max_rss_ratio;
  std::vector<double> peak_kib;
  uint64_t line_size = 0;
};

double median(const std::vector<double>& values) { return bench::percentile(values, 0.5); }

// A reply of the GUI, sent for a small message.
struct Reply {
  std::string name;
  std::string text;
};

// The reply runs: cells[reply][relay].
std::vector<std::vector<Cell>> run_replies(support::ScriptedGui& gui,
                                           const std::vector<bench::Program>& relays,
                                           const std::vector<Reply>& replies, int rounds) {
  const std::string frame = support::frame(R"({"type":"x"})");
  std::vector<std::vector<Cell>> cells(replies.size(), std::vector<Cell>(relays.size()));
  for (int round = 0; round < rounds; ++round) {
    for (size_t d = 0; d < replies.size(); ++d) {
      gui.set_fallback(support::GuiStep::reply(replies[d].text + "\n"));
      for (size_t k = 0; k < relays.size(); ++k) {
        const size_t r = (k + round + d) % relays.size();
        const bench::RunResult run =
            bench::run_once(relays[r], frame, replies[d].text, bench::PeakMemory::read);
        Cell& cell = cells[d][r];
        const double n = static_cast<double>(replies[d].text.size());
        cell.mb_per_s.push_back(n / run.reply_us);
        cell.peak_ratio.push_back(static_cast<double>(run.peak_kib) / (n / 1024));
        cell.peak_kib.push_back(static_cast<double>(run.peak_kib));
      }
    }
  }
  gui.set_fallback(support::GuiStep::reply(std::string(bench::kOkReply) + "\n"));
  return cells;
}

// The host's medians over each other relay's, row by row: cells[row][relay], the host first.
void print_ratios(const std::vector<std::vector<Cell>>& cells, const std::vector<std::string>& rows,
                  const std::vector<bench::Program>& relays) {
  for (size_t against = 1; against < relays.size(); ++against) {
    std::printf("ratios quelt-host/%s:\n", relays[against].name.c_str());
    for (size_t row = 0; row < rows.size(); ++row) {
      const Cell& host = cells[row][0];
      const Cell& other = cells[row][against];
      std::printf("%-19s throughput %.3f, peak memory %.2f\n", rows[row].c_str(),
                  median(host.mb_per_s) / median(other.mb_per_s),
                  median(host.peak_ratio) / median(other.peak_ratio));
    }
  }
}

std::vector<Document> all_documents() {
  std::vector<Document> documents;
  documents.push_back(make_document("twitter", twitter_document()));
  documents.push_back(make_document("bytes", bytes_document()));
  documents.push_back(make_document("zeros", zeros_document()));
  documents.push_back(make_document("base64", base64_document()));
  documents.push_back(make_document("strings", strings_document()));
  return documents;
}

int write_documents(const std::string& dir) {
  for (const Document& document : all_documents()) {
    const std::string path = dir + "/" + document.name + ".json";
    std::ofstream file(path, std::ios::binary);
    file.write(document.frame.data() + 4, static_cast<std::streamsize>(document.payload_size));
    if (!file.flush()) bench::fail("cannot write " + path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write-documents")
    return write_documents(argv[2]);
  const bool frames_only = argc > 1 && std::string_view(argv[1]) == "--frames";
  if (frames_only) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: large_frame_bench [--frames] HOST MINIMAL_RELAY [ROUNDS [OTHER_HOST]]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 7;

  support::ScriptedGui gui;
  gui.set_fallback(support::GuiStep::reply(std::string(bench::kOkReply) + "\n"));
  gui.keep_no_lines();
  const support::TempDir profile;
  gui.publish(profile.path(), kToken);
  std::vector<bench::Program> relays{
      {"quelt-host", {argv[1]}, {"QUELT_CONFIG=" + profile.path().string()}},
      {"minimal-relay", {argv[2], std::to_string(gui.port())}, {}},
      {"huge-relay", {argv[2], "--huge-pages", std::to_string(gui.port())}, {}},
      {"pipe-relay", {argv[2], "--huge-pages", "--big-pipe", std::to_string(gui.port())}, {}}};
  if (argc > 4) relays.push_back({"other-host", {argv[4]}, relays[0].env});

  const std::vector<Document> documents = all_documents();

  // cells[document][relay]
  std::vector<std::vector<Cell>> cells(documents.size(), std::vector<Cell>(relays.size()));
  for (int round = 0; round < rounds; ++round) {
    for (size_t d = 0; d < documents.size(); ++d) {
      const Document& document = documents[d];
      for (size_t k = 0; k < relays.size(); ++k) {
        const size_t r = (k + round + d) % relays.size();
        const uint64_t lines = gui.line_count();
        const uint64_t bytes = gui.bytes_received();
        const bench::RunResult run =
            bench::run_once(relays[r], document.frame, bench::kOkReply, bench::PeakMemory::read);
        // The GUI got the whole line once: a canonical rewrite with the token
        // added stays near the payload's size (escapes written as UTF-8 make
        // it shorter).
        const uint64_t line = gui.last_line_size();
        const uint64_t n = document.payload_size;
        if (gui.line_count() != lines + 1 || gui.bytes_received() != bytes + line + 1 ||
            line < n - n / 8 || line > n + n / 16 + 64) {
          bench::fail(relays[r].name + " sent " + std::to_string(gui.line_count() - lines) +
                      " lines, the last of " + std::to_string(line) + " bytes, for " +
                      document.name);
        }
        Cell& cell = cells[d][r];
        cell.line_size = line;
        const double payload_kib = static_cast<double>(n) / 1024;
        cell.mb_per_s.push_back(static_cast<double>(n) / run.reply_us);
        cell.peak_ratio.push_back(static_cast<double>(run.peak_kib) / payload_kib);
        cell.max_rss_ratio.push_back(static_cast<double>(run.max_rss_kib) / payload_kib);
      }
    }
  }

  std::printf("one frame per process, %d rounds, median over the rounds\n", rounds);
  std::printf("%-8s %10s %-14s %12s %10s %8s %10s\n", "document", "payload", "relay", "line bytes",
              "MB/s", "peak x", "maxrss x");
  for (size_t d = 0; d < documents.size(); ++d) {
    for (size_t r = 0; r < relays.size(); ++r) {
      const Cell& cell = cells[d][r];
      std::printf("%-8s %10zu %-14s %12llu %10.1f %8.2f %10.2f\n", documents[d].name.c_str(),
                  documents[d].payload_size, relays[r].name.c_str(),
                  static_cast<unsigned long long>(cell.line_size), median(cell.mb_per_s),
                  median(cell.peak_ratio), median(cell.max_rss_ratio));
    }
  }
  std::vector<std::string> document_names;
  for (const Document& document : documents) document_names.push_back(document.name);
  print_ratios(cells, document_names, relays);
  std::printf(
      "\nthe floor: simdjson's DOM parse of each document, median of %d; the host's\n"
      "compaction of it (compact_object over a copy of the payload) and simdjson's parse\n"
      "and compact writer (to_string, members left unordered) in the same rounds\n",
      rounds);
  std::printf("%-8s %10s %12s %24s %12s %10s %16s %10s\n", "document", "ms", "MB/s",
              "pipe-relay + parse, x", "compact ms", "/ parse", "parse+write ms", "compact /");
  simdjson::dom::parser parser;
  for (size_t d = 0; d < documents.size(); ++d) {
    const std::string_view payload = std::string_view(documents[d].frame).substr(4);
    const simdjson::padded_string padded(payload);
    std::vector<double> parse_us;
    std::vector<double> compact_us;
    std::vector<double> parse_write_us;
    for (int round = 0; round < rounds; ++round) {
      auto start = quelt::platform::Clock::now();
      simdjson::dom::element root;
      if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        bench::fail("simdjson cannot read " + documents[d].name);
      }
      parse_us.push_back(
          std::chrono::duration<double, std::micro>(quelt::platform::Clock::now() - start).count());
      quelt::platform::ByteBlock block = quelt::platform::allocate_bytes(payload.size());
      if (block.data == nullptr) bench::fail("no memory for a copy of " + documents[d].name);
      std::memcpy(block.data, payload.data(), payload.size());
      start = quelt::platform::Clock::now();
      if (!quelt::compact_object(std::move(block), payload.size(), "token", "type")) {
        bench::fail("the host cannot compact " + documents[d].name);
      }
      compact_us.push_back(
          std::chrono::duration<double, std::micro>(quelt::platform::Clock::now() - start).count());
      start = quelt::platform::Clock::now();
      if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        bench::fail("simdjson cannot read " + documents[d].name);
      }
      const std::string written = simdjson::to_string(root);
      parse_write_us.push_back(
          std::chrono::duration<double, std::micro>(quelt::platform::Clock::now() - start).count());
      if (written.size() < 2) bench::fail("simdjson wrote nothing for " + documents[d].name);
    }
    const double n = static_cast<double>(documents[d].payload_size);
    const double relay_us = n / median(cells[d][kFastestRelay].mb_per_s);
    std::printf("%-8s %10.1f %12.1f %24.3f %12.1f %10.2f %16.1f %10.2f\n",
                documents[d].name.c_str(), median(parse_us) / 1000, n / median(parse_us),
                relay_us / (relay_us + median(parse_us)), median(compact_us) / 1000,
                median(compact_us) / median(parse_us), median(parse_write_us) / 1000,
                median(compact_us) / median(parse_write_us));
  }
  if (frames_only) return 0;
  // The longest reply line the host takes is 64 MiB with its line feed.
  const std::vector<Reply> replies = {
      {"twitter", twitter_document(size_t{1} << 20)},
      {"bytes", bytes_document(size_t{1} << 20)},
      {"twitter", twitter_document(kLimit - 1)},
      {"bytes", bytes_document(kLimit - 1)},
  };
  const std::vector<std::vector<Cell>> reply_cells = run_replies(gui, relays, replies, rounds);
  std::printf("\nlarge replies to a small message, one per process, median over the rounds\n");
  std::printf("%-8s %10s %-14s %10s %8s %10s\n", "reply", "bytes", "relay", "MB/s", "peak x",
              "peak KiB");
  for (size_t d = 0; d < replies.size(); ++d) {
    for (size_t r = 0; r < relays.size(); ++r) {
      const Cell& cell = reply_cells[d][r];
      std::printf("%-8s %10zu %-14s %10.1f %8.2f %10.0f\n", replies[d].name.c_str(),
                  replies[d].text.size(), relays[r].name.c_str(), median(cell.mb_per_s),
                  median(cell.peak_ratio), median(cell.peak_kib));
    }
  }
  std::vector<std::string> reply_names;
  for (const Reply& reply : replies) {
    reply_names.push_back(reply.name + " " + std::to_string(reply.text.size()));
  }
  print_ratios(reply_cells, reply_names, relays);
  std::printf(
      "peak x: the child's VmHWM over the payload (replies: over the reply). maxrss x:\n"
      "wait4's ru_maxrss over the payload, which starts from this process's own peak\n"
      "(posix_spawn shares our address space until exec), so it is only an upper bound.\n");
  return 0;
}
