#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The relay between the DLL under Wine and the native Linux library, both
# ways, on ports chosen now.
#   relay-both-ways.sh RELAY_PEER WINE_RUN HOST_EXE
set -euo pipefail
peer=$1 wine_run=$2 host=$3
if [ ! -x "$peer" ]; then
  echo "native relay peer $peer is missing: build the native tree (build/) first" >&2
  exit 1
fi
log=$(mktemp "${TMPDIR:-/tmp}/relay-peer.XXXXXX")
trap 'kill "$peer_pid" 2>/dev/null || true; rm -f "$log"' EXIT

read -r native_port wine_port < <("$peer" ports)
"$peer" serve "$native_port" "$wine_port" >"$log" 2>&1 &
peer_pid=$!
for _ in $(seq 300); do
  grep -q '^listening' "$log" && break
  kill -0 "$peer_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^listening' "$log" || { echo "native peer did not start:"; cat "$log"; exit 1; }

status=0
KESTRUNE_NATIVE_PEER_PORT=$native_port KESTRUNE_WINE_PEER_PORT=$wine_port \
  "$wine_run" "$host" --gtest_filter='NativeRelay.*' || status=$?
peer_status=0
wait "$peer_pid" || peer_status=$?
echo "--- native peer:"; cat "$log"
[ "$status" -eq 0 ] && [ "$peer_status" -eq 0 ] && grep -q 'received ring device=1 line=3 third=1' "$log"
