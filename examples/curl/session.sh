#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A session with the HTTP API of `kestrune serve`, one curl command a step
# (and jq to pick a field out of an answer).
#
#   examples/curl/session.sh [URL]        URL: http://127.0.0.1:8047 unless given
#   KESTRUNE_TOKEN=... examples/curl/session.sh https://HOST:8047   (HOST: the service's name or address)
#
# Off loopback every request needs the token that the service keeps in
# `api-token` beside its call log.
set -eu
url=${1:-http://127.0.0.1:8047}
auth=${KESTRUNE_TOKEN:+Authorization: Bearer $KESTRUNE_TOKEN}

api() { curl --silent --show-error --fail-with-body ${auth:+-H "$auth"} "$@"; }

echo "== the service's state"
api "$url/healthz"
echo

echo "== the five newest calls"
api "$url/api/v1/calls?limit=5"
echo

echo "== missed calls of today, as CSV"
api "$url/api/v1/calls.csv?result=missed&since=$(date +%Y-%m-%d)"

echo "== the numbers still to call back"
api "$url/api/v1/calls?unreturned=1"
echo

id=$(api "$url/api/v1/calls?limit=1" | jq -r '.calls[0].id // empty')
if [ -n "$id" ]; then
  echo "== a note on call $id"
  api -X PUT -H "Content-Type: application/json" -d '{"note": "called back, all fine"}' \
    "$url/api/v1/calls/$id/note"
  echo
  echo "== its updates, oldest first"
  api "$url/api/v1/calls/$id/updates"
  echo
fi

echo "== ten seconds of the event stream"
api --no-buffer --max-time 10 "$url/api/v1/stream" || [ $? -eq 28 ]  # 28: the time ran out
