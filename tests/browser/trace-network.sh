#!/usr/bin/env bash
# Checks that a browser test sends nothing beyond loopback. Runs the test
# under strace in a network namespace of its own, records every connect,
# sendto and sendmsg of every process of the run (the driver, the browser and
# its helpers, the hosts, the GUIs) and the namespace's interface counters
# before and after, and prints a summary.
#
# Usage (as root): tests/browser/trace-network.sh [BUILD_DIR] chromium|firefox sealed|routed
#   sealed  the namespace that run.sh makes: only lo.
#   routed  the test unsealed (offline switches and prefs alone) in a namespace
#           that has, besides lo, a link with default routes (IPv4 and IPv6)
#           into a second, empty namespace that drops whatever reaches it,
#           and a resolv.conf naming a server on that link. Every packet that
#           would have left a machine with a network is counted on that link
#           and goes no further.
# Exits 1 when a process addressed anything but loopback over TCP or sent a
# datagram beyond it, or a packet left through an interface other than lo.
# Needs strace, iproute2 and util-linux. Not part of tools/test.sh: a check to
# run after changing a browser's switches or prefs, or its version.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/linux-release}" && pwd)
which=${2:?usage: $0 [BUILD_DIR] chromium|firefox sealed|routed}
mode=${3:?usage: $0 [BUILD_DIR] chromium|firefox sealed|routed}
case "$mode" in sealed | routed) ;; *) echo "unknown mode $mode" >&2; exit 2 ;; esac

if [ "${QUELT_TRACE_OUT:-}" = "" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "trace-network.sh needs root (it makes network namespaces)" >&2
    exit 1
  fi
  out=$(mktemp -d -t "quelt-trace-$which-$mode.XXXXXX")
  QUELT_TRACE_OUT="$out" exec unshare --net --mount -- "$0" "$build" "$which" "$mode"
fi

# Inside the new namespaces.
out=$QUELT_TRACE_OUT
ip link set lo up
sink=
if [ "$mode" = routed ]; then
  # The sink: a namespace of its own, held by a process we started and end
  # by its pid. It forwards nothing.
  unshare --net sleep 3600 &
  sink=$!
  trap 'kill "$sink" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    [ "$(readlink /proc/$sink/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
  done
  # No router solicitations or duplicate address probes of our own: the
  # counters are to show what the test sends.
  for key in accept_ra router_solicitations dad_transmits; do
    sysctl -qw "net.ipv6.conf.default.$key=0" "net.ipv6.conf.all.$key=0"
  done
  ip link add quelt0 type veth peer name quelt1 netns "$sink"
  # Documentation addresses (192.0.2.0/24, 2001:db8::/32): they name
  # nothing outside.
  ip addr add 192.0.2.1/24 dev quelt0
  ip addr add 2001:db8::1/64 dev quelt0 nodad
  nsenter --net="/proc/$sink/ns/net" sh -c '
    ip link set lo up
    ip addr add 192.0.2.2/24 dev quelt1
    ip addr add 2001:db8::2/64 dev quelt1 nodad
    ip link set quelt1 up'
  ip link set quelt0 up
  ip route add default via 192.0.2.2
  ip -6 route add default via 2001:db8::2
  # Name lookups go to the sink too (this mount namespace only).
  echo 'nameserver 192.0.2.53' > "$out/resolv.conf"
  mount --bind "$out/resolv.conf" /etc/resolv.conf
  # Let the link's own start-up traffic pass before counting.
  sleep 3
  export QUELT_BROWSER_UNSEALED=1
else
  export QUELT_BROWSER_SEALED=1
fi

cat /proc/net/dev > "$out/net-dev-before"
status=0
strace -f -qq -yy -s 128 -e trace=connect,sendto,sendmsg \
  -o "$out/trace" "$here/run.sh" "$build" "$which" > "$out/test-output" 2>&1 || status=$?
cat /proc/net/dev > "$out/net-dev-after"
if [ "$mode" = routed ]; then
  # A control: one datagram to the sink must show on the link's counter.
  echo control > /dev/udp/192.0.2.2/9
  sleep 0.5
  sent() { awk '$1 == "quelt0:" { print $11 }' /proc/net/dev; }
  control_before=$(awk '$1 == "quelt0:" { print $11 }' "$out/net-dev-after")
  if [ "$(sent)" -le "$control_before" ]; then
    echo "the control datagram did not show on quelt0's counter: the check sees nothing" >&2
    exit 1
  fi
  echo "control: a datagram sent to the sink after the run raised quelt0's count from $control_before to $(sent) packets"
fi
grep -E '^== |^# (tests|pass|fail) ' "$out/test-output" | sed "s/^/test output: /" || true
if [ "$status" -ne 0 ]; then
  echo "the $which test failed (status $status); its output: $out/test-output" >&2
fi

# Every destination a process named, by family and protocol; loopback apart
# from the rest. A UDP connect() sends nothing by itself (it only picks a
# route): such a socket counts as traffic when a datagram is sent, which the
# interface counters of the routed mode show.
verdict=0
node - "$out/trace" "$out/net-dev-before" "$out/net-dev-after" <<'EOF' || verdict=$?
const fs = require('node:fs');
const [tracePath, beforePath, afterPath] = process.argv.slice(2);
const counts = new Map();
const tcpOutside = [];
const udpConnectsOutside = [];
const sendsOutside = [];
const unread = [];
const add = (key) => counts.set(key, (counts.get(key) || 0) + 1);
const isLoopback = (address) => /^\[?(127\.|::1\]?(:|$)|::ffff:127\.)/.test(address);
for (const line of fs.readFileSync(tracePath, 'utf8').split('\n')) {
  if (!/^\d+\s+(connect|sendto|sendmsg)\(/.test(line)) continue;
  // strace -yy writes each socket as fd<KIND:[inode]> or, once connected,
  // fd<KIND:[source->destination]>.
  const match = /^\d+\s+(connect|sendto|sendmsg)\(\d+<([A-Za-z0-9-]+):\[([^\]]*)\]>/.exec(line);
  if (!match) {
    unread.push(line);
    continue;
  }
  const [, call, kind, inside] = match;
  const given = /inet_addr\("([^"]+)"\)/.exec(line)?.[1] ?? /inet_pton\(AF_INET6, "([^"]+)"/.exec(line)?.[1];
  const address = given ?? (inside.includes('->') ? inside.slice(inside.indexOf('->') + 2) : undefined);
  const inet = /^(TCP|UDP)/.test(kind);
  const where = !inet || address === undefined ? '' : isLoopback(address) ? ' loopback' : ` OUTSIDE ${address}`;
  add(`${call} ${kind}${where}`);
  if (!inet || address === undefined || isLoopback(address)) continue;
  if (call === 'connect' && kind.startsWith('TCP')) tcpOutside.push(line);
  else if (call === 'connect') udpConnectsOutside.push(line);
  else sendsOutside.push(line);
}
console.log('system calls on sockets (kind as strace -yy names it; for TCP and UDP the destination):');
for (const [key, n] of [...counts].sort()) console.log(`  ${String(n).padStart(6)}  ${key}`);
const devices = (file) => new Map(fs.readFileSync(file, 'utf8').split('\n').slice(2)
  .filter((l) => l.includes(':'))
  .map((l) => {
    const [name, rest] = l.split(':');
    const f = rest.trim().split(/\s+/).map(Number);
    return [name.trim(), { rxPackets: f[1], txPackets: f[9], txBytes: f[8] }];
  }));
const before = devices(beforePath);
const after = devices(afterPath);
console.log('interfaces of the namespace during the run:');
let leaked = false;
for (const [name, a] of after) {
  const b = before.get(name) || { rxPackets: 0, txPackets: 0, txBytes: 0 };
  console.log(`  ${name}: ${a.txPackets - b.txPackets} packets (${a.txBytes - b.txBytes} bytes) sent, ` +
    `${a.rxPackets - b.rxPackets} received`);
  if (name !== 'lo' && a.txPackets !== b.txPackets) leaked = true;
}
const report = (what, lines) => {
  if (!lines.length) return;
  console.log(`${lines.length} ${what}:`);
  for (const line of lines.slice(0, 20)) console.log(`  ${line}`);
};
report('TCP connections tried beyond loopback', tcpOutside);
report('datagrams sent beyond loopback', sendsOutside);
report('UDP sockets connected beyond loopback (a connect sends nothing; see the counters)', udpConnectsOutside);
report('traced calls that could not be read', unread);
const bad = tcpOutside.length + sendsOutside.length + unread.length > 0 || leaked;
console.log(bad ? 'RESULT: traffic beyond loopback' : 'RESULT: nothing sent beyond loopback');
process.exitCode = bad ? 1 : 0;
EOF
echo "trace, counters and test output kept in $out"
[ "$status" -ne 0 ] && exit "$status"
exit "$verdict"
