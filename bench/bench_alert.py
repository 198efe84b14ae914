#!/usr/bin/env python3
"""Alert processing of lm-indexd over a month of day cores, whole process.

Starts lm-indexd in a fresh folder, fills 30 day cores (kqcorelm_7_2026_11_1 ... _30) with
N documents in all (1,000,000 by default; about 2% match status_if:[500 TO 599]; fields contentid,
LogLine, FilePath, ClientName, MonitoringPolicyId=7, LineNumber, eventTime spread over the 30
days, status_if) through /update in batches, then times one performLMAlertProcessing request over
the 30 shards per row and prints the median of R runs (after one warm-up) in milliseconds:

  type0        alertType 0 on status_if:[500 TO 599], the whole month as the window
  type1        alertType 1 (10 within 5 minutes), same query and window
  type0-all    alertType 0 on *:* (every document matches)
  type1-all    alertType 1 on *:* (the event time of every document is read)

Each answer's count is checked against what was loaded; a wrong one makes the exit status 1.
Nothing here asserts a speed.

Usage: bench_alert.py [--docs N] [--runs R] [--batch B] [--bin DIR] [--build DIR] [--work DIR] [--keep]
"""
import argparse
import calendar
import http.client
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DAYS = 30
MONTH_START = calendar.timegm((2026, 11, 1, 0, 0, 0))
MATCH = "status_if:[500 TO 599]"


def say(text):
    print(text, file=sys.stderr, flush=True)


def find_indexd(args):
    for d in [args.bin] if args.bin else [os.path.join(args.build, "bin"), args.build]:
        path = os.path.join(d, "lm-indexd")
        if os.access(path, os.X_OK):
            return path
    if args.bin:
        sys.exit("error: lm-indexd not found in %s" % args.bin)
    say("building lm-indexd (Release) in %s ..." % args.build)
    subprocess.run(["cmake", "-S", SOURCE, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release", "-DLM_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j", str(os.cpu_count() or 2), "--target", "lm-indexd"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(args.build, "bin", "lm-indexd")


def start_indexd(exe, data, log_path):
    out = open(log_path, "w+")
    p = subprocess.Popen([exe, "--data", data, "--port", "0", "--bind", "127.0.0.1"], stdout=out,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and p.poll() is None:
        out.seek(0)
        for line in out:
            if line.startswith("listening on http://"):
                out.close()
                return p, urllib.parse.urlsplit(line.split()[2]).port
        time.sleep(0.1)
    out.close()
    stop(p)
    sys.exit("error: lm-indexd did not start; see %s" % log_path)


def stop(p, grace=60):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def core_name(day):
    return "kqcorelm_7_2026_11_%d" % (day + 1)


def iso(seconds):
    t = time.gmtime(seconds)
    return "%d-%d-%dT%d:%d:%d.0Z" % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def day_documents(day, count, first_id, rng):
    """The documents of one day, in time order, as <doc> texts; and how many match."""
    times = sorted(rng.randrange(86400) for _ in range(count))
    docs, matches = [], 0
    for i, t in enumerate(times):
        status = rng.choice((500, 502, 503)) if rng.random() < 0.02 else rng.choice((200, 200, 301, 404))
        matches += status >= 500
        n = first_id + i
        docs.append(
            "<doc><field name=\"contentid\">d%d</field>"
            "<field name=\"LogLine\">10.0.%d.%d GET /item/%d HTTP/1.1 %d</field>"
            "<field name=\"FilePath\">/var/log/web%d/access.log</field>"
            "<field name=\"ClientName\">web%d</field>"
            "<field name=\"MonitoringPolicyId\">7</field>"
            "<field name=\"LineNumber\">%d</field>"
            "<field name=\"eventTime\">%s</field>"
            "<field name=\"status_if\">%d</field></doc>"
            % (n, n % 250, n % 200, n % 9973, status, n % 4, n % 4, i + 1, iso(MONTH_START + day * 86400 + t), status))
    return docs, matches


def post(port, path, body, timeout=600):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("POST", path, body=body.encode(), headers={"Content-Type": "application/xml"})
    r = conn.getresponse()
    data = r.read().decode("utf-8", "replace")
    conn.close()
    return r.status, data


def load(port, total, batch, seed):
    rng = random.Random(seed)
    matches, next_id, started = 0, 0, time.monotonic()
    for day in range(DAYS):
        count = total // DAYS + (1 if day < total % DAYS else 0)
        docs, m = day_documents(day, count, next_id, rng)
        matches += m
        next_id += count
        for i in range(0, len(docs), batch):
            status, body = post(port, "/solr/%s/update" % core_name(day), "<add>" + "".join(docs[i:i + batch]) + "</add>")
            if status != 200:
                sys.exit("error: update of %s failed (%d): %s" % (core_name(day), status, body[:300]))
        say("  day %2d loaded (%d documents so far, %.0f s)" % (day + 1, next_id, time.monotonic() - started))
    return matches


def alert(port, shards, alert_id, query, extra):
    params = [("q", query), ("shards", shards), ("alertId", str(alert_id)), ("isAdmin", "true"),
              ("alertProcessStartTime", str(MONTH_START)), ("alertProcessEndTime", str(MONTH_START + DAYS * 86400))]
    params += extra
    path = "/solr/kqcorelm0/performLMAlertProcessing?" + urllib.parse.urlencode(params)
    started = time.monotonic()
    status, body = post(port, path, " ")
    ms = (time.monotonic() - started) * 1000
    m = re.search(r'<long name="count">(\d+)</long>', body)
    fired = '<bool name="fired">true</bool>' in body and '<str name="results">' in body
    return ms, (int(m.group(1)) if m and status == 200 else -1), fired


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--batch", type=int, default=5000, help="documents per update request")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--bin", default="", help="a folder holding lm-indexd")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build", "perf"),
                    help="build tree lm-indexd is found or built (Release) in without --bin")
    ap.add_argument("--work", default="")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    exe = find_indexd(args)
    work = args.work or tempfile.mkdtemp(prefix="lm-bench-alert-")
    os.makedirs(work, exist_ok=True)
    proc, port = start_indexd(exe, os.path.join(work, "data"), os.path.join(work, "indexd.log"))
    failed = False
    try:
        say("loading %d documents into %d day cores ..." % (args.docs, DAYS))
        matches = load(port, args.docs, args.batch, args.seed)
        shards = "".join("127.0.0.1:%d/solr/%s," % (port, core_name(d)) for d in range(DAYS))
        rows = [
            ("type0", MATCH, [("alertType", "0")], matches),
            ("type1", MATCH, [("alertType", "1"), ("thisManyTimes", "10"), ("withinTheseManyMinutes", "5")], matches),
            ("type0-all", "*:*", [("alertType", "0")], args.docs),
            ("type1-all", "*:*", [("alertType", "1"), ("thisManyTimes", "10"), ("withinTheseManyMinutes", "5")],
             args.docs),
        ]
        print("lm-indexd %s, %d documents in %d day cores, %d matching %s, median of %d runs"
              % (exe, args.docs, DAYS, matches, MATCH, args.runs))
        print("| row | matches | fired | median ms | min ms | max ms |")
        print("|---|---:|---|---:|---:|---:|")
        for n, (name, query, extra, expect) in enumerate(rows):
            alert(port, shards, 1000 + n, query, extra)  # warm-up
            times, ok, fired = [], True, False
            for _ in range(args.runs):
                ms, count, fired = alert(port, shards, 1000 + n, query, extra)
                times.append(ms)
                ok = ok and count == expect
            failed = failed or not ok
            print("| %s | %s%s | %s | %.1f | %.1f | %.1f |" % (name, format(expect, ","), "" if ok else " (WRONG COUNT)",
                                                              "yes" if fired else "no", statistics.median(times),
                                                              min(times), max(times)), flush=True)
    finally:
        stop(proc)
        if args.keep:
            say("kept %s" % work)
        elif not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
