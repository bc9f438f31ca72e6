#!/usr/bin/env bash
# Units per hour of a bench of 1, 2, 4 and 8 sockets, hands-free on and off: the real program
# against psu-sim's bench (one SCPI meter behind a scanner), its automatic operator one person who
# takes 1 s for each press and 6 s more for each move of the probes or the dial. Prints one line
# per bench: "THROUGHPUT <sockets> <handsfree> <seconds> <units per hour> <presses per unit>
# <processor ms> <peak kB>".
# Usage: bench/throughput.sh <build folder> [sockets ...]   (HANDSFREE="0 1" by default)
set -euo pipefail
build=$1
shift
sockets=${*:-1 2 4 8}
work=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
cp "$build/shell/korvex-calibrator" "$work/"
for k in $sockets; do
  for hands in ${HANDSFREE:-0 1}; do
    rm -f "$work"/PowerTestDb.sqlite* "$work/sim.log"
    "$build/tools/psu-sim" --supplies "$k" --meter-pty --serial none > "$work/sim.log" 2>&1 &
    sim=$!
    for _ in $(seq 1 50); do grep -q '^METERPTY ' "$work/sim.log" && break; sleep 0.1; done
    {
      printf '[Config]\r\nPowerID=1\r\n[Bench]\r\nSockets=%s\r\nSharedMeter=1\r\n' "$k"
      printf '[Operator]\r\nHandsFree=%s\r\n' "$hands"
      printf '[Meter]\r\nConnection=serial\r\nPort=%s\r\n[Ports]\r\n' "$(sed -n 's/^METERPTY //p' "$work/sim.log")"
      if [ "$k" = 1 ]; then
        printf 'COM1=%s\r\n' "$(sed -n 's/^PTY //p' "$work/sim.log")"
      else
        for s in $(seq 1 "$k"); do printf 'COM%s=%s\r\n' "$s" "$(sed -n "s/^PTY$s //p" "$work/sim.log")"; done
        for s in $(seq 1 "$k"); do printf '[Socket%s]\r\nChannel=%s\r\n' "$s" "$s"; done
      fi
    } > "$work/Config.Ini"
    start=$(date +%s%N)
    "$work/korvex-calibrator" --automatic --operator 1000,6000 --levels "$work/sim.log" > "$work/out.txt" 2>&1 || true
    [ -s "$work/out.txt" ] || echo "no output" >&2
    end=$(date +%s%N)
    kill "$sim"; wait "$sim" 2> /dev/null || true; sim=
    seconds=$(awk "BEGIN {printf \"%.1f\", ($end - $start) / 1e9}")
    units=$(grep -c 'RUN 1 finished\|^RESULT finished$' "$work/out.txt" || true)
    presses=$(sed -n 's/.*PRESSES \([0-9]*\)$/\1/p' "$work/out.txt" | sort -n | tail -1)
    cpu=$(sed -n 's/^PROCESS processor \([0-9]*\) ms.*/\1/p' "$work/out.txt")
    peak=$(sed -n 's/^PROCESS .*peak \([0-9]*\) kB/\1/p' "$work/out.txt")
    echo "THROUGHPUT $k $hands $seconds $(awk "BEGIN {printf \"%.0f\", $units * 3600 / $seconds}") ${presses:-0} $cpu $peak"
  done
done
