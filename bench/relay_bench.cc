// Round trip per message through quelt-host to the scripted GUI, which
// answers every line at once, on one loopback connection, beside two
// yardsticks measured in the same run:
//   floor   = a direct client to the same peer over loopback + a pipe round
//             trip through an echoing process;
//   minimal = our own minimal relay process doing just the host's I/O.
// MESSAGES (20,000 by default) of each are spread over ROUNDS (10) that
// interleave all four; prints the median over the rounds of each round's
// median and p99, and the ratios. Usage:
//   relay_bench HOST MINIMAL_RELAY [MESSAGES [ROUNDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "relay_run.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace {

using quelt::bench::fail;
using quelt::platform::Clock;
using quelt::platform::IoStatus;
using quelt::test_support::Child;
namespace support = quelt::test_support;

constexpr std::string_view kMessage = R"({"type":"note","text":"hello from the extension","n":42})";
constexpr std::string_view kReply = "{\"ok\":true,\"id\":1}\n";

struct Stats {
  double median_us;
  double p99_us;
};

Stats summarize(const std::vector<double>& samples) {
  return {quelt::bench::percentile(samples, 0.5), quelt::bench::percentile(samples, 0.99)};
}

double median_of(const std::vector<double>& values) {
  return quelt::bench::percentile(values, 0.5);
}

// One way over the rounds: each round's median and p99, and the median of
// each over the rounds, so that one disturbed round cannot move the figure.
struct Series {
  std::vector<Stats> rounds;
  void add(const std::vector<double>& samples) { rounds.push_back(summarize(samples)); }
  std::vector<double> medians() const {
    std::vector<double> out;
    for (const Stats& s : rounds) out.push_back(s.median_us);
    return out;
  }
  std::vector<double> p99s() const {
    std::vector<double> out;
    for (const Stats& s : rounds) out.push_back(s.p99_us);
    return out;
  }
  Stats over_rounds() const { return {median_of(medians()), median_of(p99s())}; }
};

// The median over the rounds of a / b, the two taken in the same round.
double round_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
  return median_of(ratios);
}

// Round trips of one frame through a child that answers each frame.
std::vector<double> frames_through(Child& child, size_t count, std::string_view expected) {
  const std::string frame = support::frame(kMessage);
  std::vector<double> samples;
  samples.reserve(count);
  for (size_t i = 0; i < count + count / 10; ++i) {
    Clock::time_point t0 = Clock::now();
    if (!support::write_all(child, frame)) fail("cannot write a frame");
    std::optional<std::string> reply = support::read_reply(child, std::chrono::seconds(30));
    // Only real relays count: an error reply would be a much shorter road.
    if (!reply || *reply != expected) {
      std::fprintf(stderr, "unexpected reply: %s\n", reply ? reply->c_str() : "(none)");
      std::exit(1);
    }
    // The first tenth warms caches and connections and is not counted.
    if (i >= count / 10) {
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  return samples;
}

std::vector<double> direct_tcp(uint16_t port, size_t count) {
  std::string err;
  std::optional<quelt::platform::Socket> s =
      quelt::platform::connect_loopback(port, std::chrono::seconds(5), {}, &err);
  if (!s) fail("direct TCP: " + err);
  const std::string line = std::string(kMessage) + "\n";
  char buffer[8192];
  std::vector<double> samples;
  for (size_t i = 0; i < count + count / 10; ++i) {
    Clock::time_point t0 = Clock::now();
    if (quelt::platform::send_all(*s, line) != IoStatus::ok) fail("direct TCP: cannot send");
    size_t got = 0;
    while (got == 0 || buffer[got - 1] != '\n') {
      const quelt::platform::Received r =
          quelt::platform::receive_some(*s, buffer + got, sizeof buffer - got);
      if (r.status != IoStatus::ok) fail("direct TCP: no reply");
      got += r.size;
    }
    if (i >= count / 10) {
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  return samples;
}

Child start(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  support::ChildOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  std::string err;
  std::optional<Child> child = support::spawn_child(options, &err);
  if (!child) fail(err);
  return std::move(*child);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: relay_bench HOST MINIMAL_RELAY [MESSAGES [ROUNDS]]\n");
    return 2;
  }
  const std::string host = argv[1];
  const std::string minimal = argv[2];
  const size_t count = argc > 3 ? std::stoul(argv[3]) : 20000;
  const size_t rounds = argc > 4 ? std::stoul(argv[4]) : 10;

  // Answers every line with kReply, each connection on a thread of its own.
  support::ScriptedGui peer;
  peer.set_fallback(support::GuiStep::reply(std::string(kReply)));
  peer.keep_no_lines();
  const support::TempDir temp;
  const std::filesystem::path& profile = temp.path();
  peer.publish(profile, "bench-token");

  // Interleave rounds so that drift in machine load touches all alike; the
  // two relays swap places every round.
  Series tcp, pipe, relay, quelt;
  std::vector<double> floor_medians, floor_p99s;
  for (size_t round = 0; round < rounds; ++round) {
    tcp.add(direct_tcp(peer.port(), count / rounds));
    auto run = [&](std::vector<std::string> argv, std::vector<std::string> env,
                   std::string_view expected, Series& into) {
      Child child = start(std::move(argv), std::move(env));
      into.add(frames_through(child, count / rounds, expected));
      support::close_input(child);
      if (!support::wait_exit(child, std::chrono::seconds(10))) fail("the relay did not exit");
    };
    const std::string_view reply = kReply.substr(0, kReply.size() - 1);
    run({minimal, "--echo"}, {}, kMessage, pipe);
    auto run_minimal = [&] { run({minimal, std::to_string(peer.port())}, {}, reply, relay); };
    auto run_host = [&] { run({host}, {"QUELT_CONFIG=" + profile.string()}, reply, quelt); };
    if (round % 2 == 0) {
      run_minimal();
      run_host();
    } else {
      run_host();
      run_minimal();
    }
    floor_medians.push_back(tcp.rounds.back().median_us + pipe.rounds.back().median_us);
    floor_p99s.push_back(tcp.rounds.back().p99_us + pipe.rounds.back().p99_us);
  }

  const Stats tcp_s = tcp.over_rounds(), pipe_s = pipe.over_rounds(), relay_s = relay.over_rounds(),
              host_s = quelt.over_rounds();
  const Stats floor_s{median_of(floor_medians), median_of(floor_p99s)};
  std::printf("round trip per message, %zu rounds of %zu messages each, microseconds\n", rounds,
              count / rounds);
  std::printf("(median over the rounds of each round's median and p99)\n");
  std::printf("%-34s %10s %10s\n", "", "median", "p99");
  std::printf("%-34s %10.1f %10.1f\n", "direct TCP to the peer", tcp_s.median_us, tcp_s.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "pipe round trip (echo process)", pipe_s.median_us,
              pipe_s.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "floor (TCP + pipe)", floor_s.median_us, floor_s.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "minimal relay", relay_s.median_us, relay_s.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "quelt-host", host_s.median_us, host_s.p99_us);
  std::printf("ratios (median over the rounds of each round's ratio):\n");
  std::printf("  minimal/floor %.2f (p99 %.2f), quelt-host/minimal %.2f (p99 %.2f)\n",
              round_ratio(relay.medians(), floor_medians), round_ratio(relay.p99s(), floor_p99s),
              round_ratio(quelt.medians(), relay.medians()),
              round_ratio(quelt.p99s(), relay.p99s()));
  return 0;
}
