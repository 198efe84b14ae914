#!/usr/bin/env python3
"""Writes access-log records to a live file at a steady rate and measures how long each takes to
become searchable in lm-indexd, and what lm-host and lm-indexd spend on them.

Records carry the current time; every 20th is a server error with a continuation line, so the
monitor's hold of the last record is exercised. Records of one file become searchable in order,
so the lag of record k is the first moment the policy's cores count k documents, less the moment
record k was written. The count is polled every 50 ms (the lags are up to 50 ms too long).
CPU is read from /proc/PID/stat over the writing and catching-up time.

Prints one line: rate seconds records median_ms p99_ms max_ms host_cpu_s indexd_cpu_s
Nothing here asserts a speed.

Usage: monitor_lag.py --file F --port P --host-pid H --indexd-pid I [--rate R] [--seconds S]
"""
import argparse
import http.client
import json
import os
import statistics
import sys
import threading
import time

TICK = 0.01


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("GET", path)
    body = conn.getresponse().read()
    conn.close()
    return json.loads(body)


def count(port, prefix):
    total = 0
    for core in get(port, "/solr/admin/cores?action=STATUS&wt=json")["status"]:
        if core.startswith(prefix):
            total += get(port, "/solr/%s/select?q=*:*&rows=0&wt=json" % core)["response"]["numFound"]
    return total


def record(k):
    t = time.gmtime()
    stamp = time.strftime("%d-%m-%Y %H:%M:%S", t)
    if k % 20 == 0:
        return ("%s 10.0.%d.%d POST /app/v1/cart 503 412 1730 curl/8.4.0 user=u%d session=s%06x\n"
                "    at com.example.shop.OrderService.place(OrderService.java:%d)\n"
                % (stamp, k % 250, k % 200, k % 5000, k, k % 997))
    return ("%s 10.1.%d.%d GET /app/v1/items/%d 200 37795 122 Mozilla/5.0 (X11; Linux x86_64) user=u%d session=s%06x\n"
            % (stamp, k % 250, k % 200, k, k % 5000, k))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--file", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--host-pid", type=int, required=True)
    ap.add_argument("--indexd-pid", type=int, required=True)
    ap.add_argument("--prefix", default="kqcorelm_")
    ap.add_argument("--rate", type=int, default=2000)
    ap.add_argument("--seconds", type=int, default=60)
    args = ap.parse_args()

    written_at = []  # write time of record k at index k-1
    done = threading.Event()

    def writer():
        per_tick = max(1, int(args.rate * TICK))
        start = next_tick = time.monotonic()
        with open(args.file, "a", buffering=1 << 20) as f:
            k = 0
            while time.monotonic() - start < args.seconds:
                for _ in range(per_tick):
                    k += 1
                    f.write(record(k))
                f.flush()
                now = time.monotonic()
                written_at.extend([now] * per_tick)
                next_tick += TICK
                delay = next_tick - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        done.set()

    host0, indexd0 = cpu_seconds(args.host_pid), cpu_seconds(args.indexd_pid)
    w = threading.Thread(target=writer)
    w.start()
    lags, seen = [], 0
    deadline = None
    while True:
        n = count(args.port, args.prefix)
        now = time.monotonic()
        while seen < n and seen < len(written_at):
            lags.append(now - written_at[seen])
            seen += 1
        if done.is_set():
            if deadline is None:
                deadline = now + 120
            if seen >= len(written_at) or now > deadline:
                break
        time.sleep(0.05)
    w.join()
    host1, indexd1 = cpu_seconds(args.host_pid), cpu_seconds(args.indexd_pid)
    if seen < len(written_at):
        sys.exit("error: %d of %d records searchable after 120 s" % (seen, len(written_at)))
    lags.sort()
    p99 = lags[min(len(lags) - 1, int(len(lags) * 0.99))]
    print("%d %d %d %.0f %.0f %.0f %.2f %.2f" % (args.rate, args.seconds, len(written_at), statistics.median(lags) * 1000,
                                               p99 * 1000, lags[-1] * 1000, host1 - host0, indexd1 - indexd0))


if __name__ == "__main__":
    main()
