#!/usr/bin/env python3
"""lm-indexd and a real Solr 9 node side by side, in one run: the same N documents shaped as the
engine's document builder writes them (access-log records), posted in batches to
/solr/<core>/LMUpdateHandler as uploads post them, then a selective query asked 20 times.

    bench/bench_solr_vs_indexd.py [--docs 1000000] [--batch 5000] [--indexd PATH] [--runs 20]

lm-indexd is the optimised build (build/bench or build/demo, `./dev demo` makes the latter) unless
--indexd names another; Solr is services/solr/lm-solr (`./dev solr`). Both run on free loopback
ports in a temporary folder and are stopped at the end. Prints, per engine, documents per second
of the ingest (the time in the update exchanges and the final commit, not the time Python takes
to make the batches) and the
median and minimum latency of the query, in ms.
"""
import argparse
import http.client
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE = "kqcorelm_5_2026_12_3"
METHODS = ["GET", "GET", "GET", "POST", "PUT", "DELETE"]
STATUSES = [200] * 12 + [304, 404, 500, 503]
AGENTS = ["Mozilla/5.0 (X11; Linux x86_64)", "curl/8.0", "probe/1.0", "Mozilla/5.0 (Windows NT 10.0)"]
QUERY = [("q", "status_if:503 AND method_sf:DELETE"), ("fq", "MonitoringPolicyId:5"),
         ("fq", "eventTime:[2026-12-03T10:00:00Z TO 2026-12-03T12:00:00Z]"), ("rows", "10"),
         ("sort", "eventTime desc"), ("wt", "json")]


def field(name, value):
    return f'<field name = "{name}">{value}</field>\n'


def document(i, rnd):
    """One record as the builder writes it (see tests/conformance/fixtures and lm_build_file)."""
    sec = i % 86400
    hh, mm, ss = sec // 3600, sec // 60 % 60, sec % 60
    method, status = rnd.choice(METHODS), rnd.choice(STATUSES)
    client = f"10.{i % 4}.{i % 32}.{1 + i % 250}"
    path = f"/app/v1/items/{i % 100000}"
    nbytes, took, agent = rnd.randint(200, 60000), rnd.randint(2, 180), rnd.choice(AGENTS)
    rest = f"{agent} user=u{i % 5000} session=s{i:05x}"
    line = f"03-12-2026 {hh:02d}:{mm:02d}:{ss:02d} {client} {method} {path} {status} {nbytes} {took} {rest}"
    return ("<doc>\n" + field("date_sf", "03-12-2026") + field("time_sf", f"{hh:02d}:{mm:02d}:{ss:02d}")
            + field("client_lf", client) + field("client_sf", client) + field("method_lf", method)
            + field("method_sf", method) + field("path_lf", path) + field("path_sf", path)
            + field("status_if", status) + field("bytes_if", nbytes) + field("duration_if", took)
            + field("agent_lt", rest) + field("hash_if", rnd.randint(0, 999999))
            + field("contentid", f"KQLM_C2_MP5_F3_L{i + 1}") + field("LogLine", line)
            + field("ClientName", "bench") + field("FileName", "access.log")
            + field("parentfolder_sf", "logs") + field("parentfolder_lf", "logs")
            + field("FilePath", "/var/log/logs/access.log") + field("TemplateId", 100)
            + field("MonitoringPolicyId", 5) + field("isLMDoc", 1) + field("MonitoringPolicyName", "web-access")
            + field("TemplateName", "access-log") + field("ClientId", 2)
            + field("eventTime", f"2026-12-03T{hh:02d}:{mm:02d}:{ss:02d}.000Z") + field("cistate", 1)
            + field("LineNumber", i + 1) + field("FileUniqueId", 3) + field("clientname", "bench")
            + field("monitoringpolicyname", "web-access") + field("filename", "access.log")
            + field("templatename", "access-log") + "</doc>\n")


def batches(count, size):
    rnd = random.Random(42)
    for first in range(0, count, size):
        docs = "".join(document(i, rnd) for i in range(first, min(count, first + size)))
        yield ("<add> " + docs + " </add>").encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv, timeout):
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        if "listening on" in line:
            return p
    stop(p)
    sys.exit(f"{argv[0]} did not start")


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def ask(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request(method, path, body, {"Content-Type": "text/xml; charset=UTF-8"} if body else {})
    r = conn.getresponse()
    data = r.read()
    conn.close()
    if r.status != 200:
        sys.exit(f"{method} {path}: HTTP {r.status} {data[:300]!r}")
    return data


def measure(name, port, docs, batch, runs):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    # Only the exchanges count: making the next batch in Python takes as long for both.
    ingest = 0.0
    for body in batches(docs, batch):
        sent = time.monotonic()
        conn.request("POST", f"/solr/{CORE}/LMUpdateHandler?softCommit=true", body,
                     {"Content-Type": "text/xml; charset=UTF-8"})
        r = conn.getresponse()
        data = r.read()
        if r.status != 200:
            sys.exit(f"{name}: HTTP {r.status} {data[:300]!r}")
        ingest += time.monotonic() - sent
    sent = time.monotonic()
    ask(port, "GET", f"/solr/{CORE}/update?commit=true")
    ingest += time.monotonic() - sent
    path = f"/solr/{CORE}/select?" + urllib.parse.urlencode(QUERY)
    ask(port, "GET", path)  # the first search warms caches on both
    times = []
    for _ in range(runs):
        t = time.monotonic()
        ask(port, "GET", path)
        times.append((time.monotonic() - t) * 1000)
    count = ask(port, "GET", f"/solr/{CORE}/select?q=*:*&rows=0&wt=json")
    return ingest, times, count


def default_indexd():
    for flavour in ("bench", "demo"):
        p = os.path.join(ROOT, "build", flavour, "bin", "lm-indexd")
        if os.access(p, os.X_OK):
            return p
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=1_000_000)
    ap.add_argument("--batch", type=int, default=5000)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--indexd", default=default_indexd())
    a = ap.parse_args()
    if not a.indexd:
        sys.exit("no optimised lm-indexd in build/bench or build/demo: run ./dev demo, or give --indexd")
    launcher = os.path.join(ROOT, "services", "solr", "lm-solr")
    if not os.path.exists(os.path.join(ROOT, "services", "solr", "target", "lm-solr.jar")):
        sys.exit("the Solr launcher is not built: run ./dev solr")
    work = tempfile.mkdtemp(prefix="lmbench-solr-")
    results = {}
    try:
        port = free_port()
        p = start([a.indexd, "--data", os.path.join(work, "indexd"), "--port", str(port)], 30)
        try:
            ask(port, "GET", f"/solr/admin/cores?action=CREATE&name={CORE}")
            results["lm-indexd"] = measure("lm-indexd", port, a.docs, a.batch, a.runs)
        finally:
            stop(p)
        port = free_port()
        p = start([launcher, "--home", os.path.join(work, "solr"), "--port", str(port)], 120)
        try:
            ask(port, "GET", f"/solr/admin/cores?action=CREATE&name={CORE}&configSet=lm")
            results["solr"] = measure("solr", port, a.docs, a.batch, a.runs)
        finally:
            stop(p)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{a.docs} documents in batches of {a.batch}; query: {urllib.parse.urlencode(QUERY)}")
    print(f"lm-indexd: {a.indexd}")
    for name, (ingest, times, count) in results.items():
        print(f"{name:10s} ingest {ingest:8.1f} s  {a.docs / ingest:10.0f} docs/s   "
              f"query median {statistics.median(times):8.2f} ms  min {min(times):8.2f} ms   "
              f"(numFound of *:* {count.decode().split('numFound')[1][2:].split(',')[0]})")


if __name__ == "__main__":
    main()
