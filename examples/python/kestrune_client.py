#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A client of `kestrune serve` with Python's standard library alone: lists
the newest calls, then follows the event stream and prints each call update,
resuming where it left off after the connection drops.

    kestrune_client.py [--url URL] [--token TOKEN] [--limit N] [--follow]

The token (needed off loopback) may also come from KESTRUNE_TOKEN; --cafile
names the CA of a service with a certificate of its own.
"""

import argparse
import json
import os
import ssl
import sys
import time
import urllib.parse
import urllib.request


class Client:
    def __init__(self, url, token=None, cafile=None):
        self.url = url.rstrip("/")
        self.token = token
        self.context = ssl.create_default_context(cafile=cafile) if url.startswith("https:") else None

    def open(self, path, headers=None, timeout=30):
        request = urllib.request.Request(self.url + path, headers=dict(headers or {}))
        if self.token:
            request.add_header("Authorization", "Bearer " + self.token)
        return urllib.request.urlopen(request, timeout=timeout, context=self.context)

    def get_json(self, path):
        with self.open(path) as response:
            return json.load(response)

    def calls(self, limit, **filters):
        """Up to limit calls, newest first, page by page through next_cursor."""
        query = {key: value for key, value in filters.items() if value is not None}
        found = []
        while len(found) < limit:
            query["limit"] = min(limit - len(found), 1000)
            page = self.get_json("/api/v1/calls?" + urllib.parse.urlencode(query))
            found += page["calls"]
            if not page.get("next_cursor"):
                break
            query["cursor"] = page["next_cursor"]
        return found

    def follow(self, on_frame, reconnect_delay=1.0):
        """Calls on_frame(event, data) for every frame of the stream, for good.
        After a dropped connection it reconnects with the last id it was given,
        and the service sends what was missed; on `reset` the reader reloads
        what it shows. on_frame returns False to stop."""
        last_id = None
        while True:
            headers = {"Accept": "text/event-stream"}
            if last_id is not None:
                headers["Last-Event-ID"] = last_id
            try:
                with self.open("/api/v1/stream", headers, timeout=60) as stream:
                    for event, data, frame_id in frames(stream):
                        if frame_id is not None:
                            last_id = frame_id
                        if on_frame(event, data) is False:
                            return
            except (OSError, ValueError) as error:
                print("stream: %s; reconnecting" % error, file=sys.stderr)
            time.sleep(reconnect_delay)


def frames(stream):
    """Server-Sent Events: (event, data, id) of each frame; comments skipped."""
    event, data, frame_id = "message", [], None
    for raw in stream:
        line = raw.decode("utf-8").rstrip("\r\n")
        if not line:
            if data:
                yield event, "\n".join(data), frame_id
            event, data, frame_id = "message", [], None
        elif line.startswith(":"):
            continue
        else:
            field, _, value = line.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if field == "event":
                event = value
            elif field == "data":
                data.append(value)
            elif field == "id":
                frame_id = value


def describe(call):
    who = (call.get("contact") or {}).get("name") or call.get("name") or call.get("number") or "?"
    return "%s  line %s  %-3s %-11s %s  (call %s, update %s)" % (
        call["started_at"], call["line"], call["direction"], call["result"], who, call["id"],
        call["update"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", default="http://127.0.0.1:8047")
    parser.add_argument("--token", default=os.environ.get("KESTRUNE_TOKEN"))
    parser.add_argument("--cafile")
    parser.add_argument("--limit", type=int, default=10)
    parser.add_argument("--result", help="only calls with this result (missed, answered, ...)")
    parser.add_argument("--follow", action="store_true", help="then follow the stream")
    parser.add_argument("--updates", type=int, default=0,
                        help="with --follow: stop after this many call updates (0: never)")
    args = parser.parse_args()

    client = Client(args.url, args.token, args.cafile)
    for call in client.calls(args.limit, result=args.result):
        print(describe(call))
    if not args.follow:
        return
    seen = 0

    def on_frame(event, data):
        nonlocal seen
        if event == "reset":
            print("reset: reloading")
            for call in client.calls(args.limit, result=args.result):
                print(describe(call))
        elif event == "call":
            print(describe(json.loads(data)), flush=True)
            seen += 1
            return not args.updates or seen < args.updates
        return True

    client.follow(on_frame)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
