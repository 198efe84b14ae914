#!/usr/bin/env python3
"""The log path beside its yardsticks, in one run on one generated file.

Generates one access log with ../shared/perf-reference/gen_log.py (beside the checkout; LM_PERF_REFERENCE
names another folder) (N lines, fixed seed), then
times whole processes over it and prints one Markdown table of medians:

  cxx-regex         reference: getline + one boost regex per line (regex_bench count)
  cxx-doc           reference: cxx-regex + one XML document per record (regex_bench doc)
  sng-regex         reference: syslog-ng's regexp-parser to JSON, when syslog-ng is installed
  lm-build          bench/lm_build_file: the engine's reader and document builder, one core
  sqlite-insert     reference: lm-build's documents as text into one SQLite table, one
                    transaction per 14 MiB batch, a bare Python loop
  lm-indexd-ingest  the same documents posted to lm-indexd in 14 MiB batches, then a commit
  lm-upload         lmctl upload --wait of the log into a fresh instance (scripts/lm-instance.sh)

Every run's output count is checked (documents = records of the log); a failed check marks its
row and makes the exit status 1. Nothing here asserts a speed.

Usage: perf_compare.py [--lines N] [--runs R] [--seed S] [--only ROW,...] [--skip ROW,...]
                       [--bin DIR | --build DIR] [--work DIR] [--keep]
"""
import argparse
import http.client
import json
import os
import platform
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REFERENCE = os.environ.get("LM_PERF_REFERENCE",
                           os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "..", "..", "shared", "perf-reference")))
TEMPLATE = os.path.join(SOURCE, "examples", "templates", "reference-access-log.template.xml")
BATCH_BYTES = 14 * 1024 * 1024
DOC_END = b"</doc>\n"
CORE = "kqcorelm_perf"
ROWS = ["cxx-regex", "cxx-doc", "sng-regex", "lm-build", "sqlite-insert", "lm-indexd-ingest", "lm-upload"]
# Which reference each row of ours is compared with; lm-upload falls back to cxx-doc.
RATIO_TO = {"lm-build": "cxx-doc", "lm-indexd-ingest": "sqlite-insert", "lm-upload": "sng-regex"}
PROGRAMS = ["lm_build_file", "lm-indexd", "lm-host", "lmctl", "lm-genlog"]


def say(text):
    print(text, file=sys.stderr, flush=True)


# ---- workers: run as child processes so that each is timed and measured on its own ----

def document_batches(dump_path):
    """Whole documents of a dump, joined into batches of at most BATCH_BYTES (one document larger
    than that goes alone)."""
    batch, size, tail = [], 0, b""
    with open(dump_path, "rb") as f:
        while True:
            block = f.read(8 << 20)
            if not block:
                break
            parts = (tail + block).split(DOC_END)
            tail = parts.pop()
            for p in parts:
                doc = p + DOC_END
                if batch and size + len(doc) > BATCH_BYTES:
                    yield batch
                    batch, size = [], 0
                batch.append(doc)
                size += len(doc)
    if tail.strip():
        raise ValueError("the dump ends inside a document")
    if batch:
        yield batch


def report_batches(docs, seconds):
    s = seconds or [0]
    print("documents %d batches %d first_batch_s %.3f last_batch_s %.3f median_batch_s %.3f max_batch_s %.3f" % (
        docs, len(seconds), s[0], s[-1], statistics.median(s), max(s)))


def worker_sqlite(dump_path, db_path):
    db = sqlite3.connect(db_path, isolation_level=None)
    # The same settings lm-indexd gives its cores, so the two rows differ in what they do, not in
    # how hard they sync.
    db.executescript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768;"
                     "CREATE TABLE docs(id INTEGER PRIMARY KEY, doc TEXT NOT NULL);")
    docs, seconds = 0, []
    for batch in document_batches(dump_path):
        start = time.monotonic()
        db.execute("BEGIN")
        db.executemany("INSERT INTO docs(doc) VALUES (?)", ((d.decode("utf-8", "replace"),) for d in batch))
        db.execute("COMMIT")
        seconds.append(time.monotonic() - start)
        docs += len(batch)
    db.close()
    report_batches(docs, seconds)
    return 0


def worker_ingest(port, dump_path):
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=600)
    docs, seconds = 0, []

    def post(body):
        conn.request("POST", "/solr/%s/update" % CORE, body, {"Content-Type": "text/xml"})
        r = conn.getresponse()
        text = r.read()
        if r.status != 200:
            say("lm-indexd answered %d: %s" % (r.status, text[:300]))
            return False
        return True

    for batch in document_batches(dump_path):
        body = b"<add>" + b"".join(batch) + b"</add>"
        start = time.monotonic()
        if not post(body):
            return 1
        seconds.append(time.monotonic() - start)
        docs += len(batch)
    if not post(b"<commit/>"):
        return 1
    report_batches(docs, seconds)
    return 0


# ---- process control and measurement ----

def run_timed(argv, env, out_path, stdin_from=None):
    """Runs one process (optionally fed by another's output) and measures it from outside: wall
    from spawn to reap, cpu and peak RSS from the kernel's rusage of everything reaped."""
    with open(out_path, "wb") as out, open(out_path + ".err", "wb") as err:
        start = time.monotonic()
        feeder = None
        if stdin_from:
            feeder = subprocess.Popen(stdin_from, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            p = subprocess.Popen(argv, stdin=feeder.stdout, stdout=out, stderr=err, env=env)
            feeder.stdout.close()
        else:
            p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        try:
            _, status, ru = os.wait4(p.pid, 0)
            cpu, rss = ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0
            if feeder:
                _, _, fru = os.wait4(feeder.pid, 0)
                cpu += fru.ru_utime + fru.ru_stime
        except BaseException:
            # Interrupted: the children started here go too (the upload driver's traps stop its
            # instance on SIGTERM).
            for child in (p, feeder):
                if child and child.poll() is None:
                    stop(child)
            raise
        wall = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, errors="replace") as f:
        stdout = f.read()
    with open(out_path + ".err", errors="replace") as f:
        stderr = f.read()
    return {"rc": p.returncode, "wall": wall, "cpu": cpu, "rss": rss, "out": stdout, "err": stderr}


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def stop(p, grace=30):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            say("process %d did not stop within %d s: killing it" % (p.pid, grace))
            p.kill()
            p.wait()


def start_indexd(exe, data, log_path):
    out = open(log_path, "w+")
    p = subprocess.Popen([exe, "--data", data, "--port", "0", "--bind", "127.0.0.1"], stdout=out,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         env=dict(os.environ, LM_LOG_FILE=log_path + ".debug"))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and p.poll() is None:
        out.seek(0)
        for line in out:
            if line.startswith("listening on http://"):
                port = urllib.parse.urlsplit(line.split()[2]).port
                out.close()
                return p, port
        time.sleep(0.1)
    out.close()
    stop(p)
    return None, None


def indexd_count(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("GET", "/solr/%s/select?q=*:*&rows=0&wt=json" % CORE)
    r = conn.getresponse()
    body = r.read()
    return json.loads(body)["response"]["numFound"] if r.status == 200 else -1


def kv(text):
    """`key value key value ...` (lm_build_file, the workers) or key=value pairs (regex_bench)."""
    words = text.replace("=", " ").split()
    return dict(zip(words[0::2], words[1::2]))


# ---- the rows ----

class Bench:
    def __init__(self, args, work, log, bins, expect):
        self.args, self.work, self.log, self.bins, self.expect = args, work, log, bins, expect
        self.results = {}
        self.dump = os.path.join(work, "documents.xml")
        self.dumped = None
        self.env = dict(os.environ, TZ="UTC", LC_ALL="C")

    def repeat(self, name, once):
        """One warm-up and `runs` counted runs of `once`, which returns a measurement with
        ok/note (and optionally extra) filled in; the row is marked when any run's check fails."""
        runs, checks = [], []
        for i in range(1 + self.args.runs):
            r = once()
            checks.append((r["ok"], r["note"]))
            if i > 0:
                runs.append(r)
            say("  %-16s run %d%s: %.3f s wall%s" % (name, i, " (warm-up)" if i == 0 else "", r["wall"],
                                                     "" if r["ok"] else "  CHECK FAILED: " + r["note"]))
        return runs, all(c[0] for c in checks), checks[-1][1]

    def process_row(self, name, what, argv, check, stdin_from=None, env=None):
        out = os.path.join(self.work, "out-%s.txt" % name)

        def once():
            r = run_timed(argv, env or self.env, out, stdin_from)
            if r["rc"] != 0:
                r["ok"], r["note"] = False, "exit %d: %s" % (r["rc"], (r["err"] or r["out"])[-300:].strip())
            else:
                r["ok"], r["note"] = check(r)
            return r
        self.add(name, what, "lines", *self.repeat(name, once))

    def add(self, name, what, unit, runs, ok, note):
        self.results[name] = {"what": what, "unit": unit, "runs": runs, "ok": ok, "note": note}

    def skip(self, name, what, reason):
        self.results[name] = {"what": what, "skipped": reason}

    # -- references --

    def cxx(self, name, mode, what):
        exe = os.path.join(self.work, "regex_bench")
        if not os.path.exists(exe):
            src = os.path.join(REFERENCE, "regex_bench.cpp")
            say("building regex_bench ...")
            subprocess.run(["g++", "-O2", "-std=c++17", "-Wall", "-o", exe, src, "-lboost_regex"], check=True)

        def check(r):
            got = kv(r["out"])
            matched = int(got.get("matched", -1))
            note = "%d lines, %d matched" % (int(got.get("lines", -1)), matched)
            if "batches" in got:
                note += ", %s batches, %.0f MB of XML" % (got["batches"], int(got["doc_bytes"]) / 1e6)
            return int(got.get("lines", -1)) == self.expect["lines"] and matched == self.expect["records"], note
        self.process_row(name, what, [exe, mode, self.log], check)

    def sng(self):
        what = "syslog-ng regexp-parser (PCRE, 12 named groups) -> format-json, threaded(yes)"
        exe = shutil.which("syslog-ng")
        if not exe:
            self.skip("sng-regex", what, "not installed (apt-get install syslog-ng-core)")
            return
        sng = os.path.join(self.work, "sng")
        os.makedirs(sng, exist_ok=True)
        out_file = os.path.join(sng, "out.txt")
        env = dict(self.env, SNG_OUT=out_file, SNG_THREADED="yes")
        argv = [exe, "-F", "-f", os.path.join(REFERENCE, "syslog-ng.conf"), "--no-caps", "-R", sng + "/persist",
                "-p", sng + "/pid", "-c", sng + "/ctl"]

        def check(_):
            n = 0
            with open(out_file, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    n += block.count(b"\n")
            os.remove(out_file)
            return n == self.expect["records"], "%d JSON lines" % n
        self.process_row("sng-regex", what, argv, check, stdin_from=["cat", self.log], env=env)

    # -- ours --

    def build_check(self, r):
        got = kv(r["out"])
        lines, records, docs = (int(got.get(k, -1)) for k in ("lines", "records", "documents"))
        ok = lines == self.expect["lines"] and records == self.expect["records"] and docs == records
        return ok, "%d lines, %d records, %d documents, %.0f MB of documents" % (
            lines, records, docs, int(got.get("bytes", 0)) / 1e6)

    def lm_build(self):
        argv = [self.bins["lm_build_file"], "--template", TEMPLATE, self.log]
        self.process_row("lm-build", "bench/lm_build_file: engine reader + LMCIHelper documents, one core",
                         argv, self.build_check)

    def make_dump(self):
        """lm_build_file's documents, written once per invocation and untimed: the input of the two
        ingest rows."""
        if self.dumped is not None:
            return self.dumped
        say("writing the documents of the log with lm_build_file --dump ...")
        r = run_timed([self.bins["lm_build_file"], "--template", TEMPLATE, "--dump", self.dump, self.log], self.env,
                      os.path.join(self.work, "out-dump.txt"))
        ok, note = self.build_check(r) if r["rc"] == 0 else (False, r["err"][-300:])
        if not ok:
            say("the document dump failed: " + note)
        self.dumped = ok
        return ok

    def batch_row(self, name, what, once_inner):
        def once():
            r = once_inner()
            if r["rc"] == 0:
                got = kv(r["out"])
                r["extra"] = tuple(float(got.get(k, 0)) for k in
                                   ("first_batch_s", "last_batch_s", "median_batch_s", "max_batch_s", "batches"))
                if "count" not in r:
                    r["count"] = int(got.get("documents", -1))
                r["ok"] = r["count"] == self.expect["records"]
                r["note"] = "%d documents" % r["count"]
            else:
                r["ok"], r["note"] = False, "exit %d: %s" % (r["rc"], (r["err"] or r["out"])[-300:].strip())
            return r
        self.add(name, what, "docs", *self.repeat(name, once))

    def sqlite_insert(self):
        db = os.path.join(self.work, "perf.sqlite")

        def once():
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            return run_timed([sys.executable, os.path.abspath(__file__), "--worker-sqlite", self.dump, db], self.env,
                             os.path.join(self.work, "out-sqlite-insert.txt"))
        self.batch_row("sqlite-insert", "lm-build's documents as text into one SQLite table, WAL, "
                       "one transaction per 14 MiB batch (Python sqlite3)", once)

    def indexd_ingest(self):
        def once():
            data = os.path.join(self.work, "indexd")
            shutil.rmtree(data, ignore_errors=True)
            p, port = start_indexd(self.bins["lm-indexd"], data, os.path.join(self.work, "lm-indexd.out"))
            if not p:
                return {"rc": 1, "wall": 0, "cpu": 0, "rss": 0, "out": "", "err": "lm-indexd did not start"}
            try:
                before = proc_cpu(p.pid)
                r = run_timed([sys.executable, os.path.abspath(__file__), "--worker-ingest", str(port), self.dump],
                              self.env, os.path.join(self.work, "out-lm-indexd-ingest.txt"))
                r["cpu"] += proc_cpu(p.pid) - before
                r["rss"] = proc_peak_mib(p.pid)
                if r["rc"] == 0:
                    r["count"] = indexd_count(port)
            finally:
                stop(p)
            return r
        self.batch_row("lm-indexd-ingest", "the same documents posted to lm-indexd, 14 MiB batches, one "
                       "client, then a commit (cpu: lm-indexd + client; RSS: lm-indexd)", once)

    def lm_upload(self):
        driver = os.path.join(self.work, "upload-driver.sh")
        with open(driver, "w") as f:
            f.write(UPLOAD_DRIVER)
        env = dict(self.env, LM_SOURCE=SOURCE, LM_BIN=os.path.dirname(self.bins["lmctl"]), LM_KEEP="0",
                   TMPDIR=self.work, LM_TEMPLATE_FILE=TEMPLATE, PERF_LOG=self.log)
        out = os.path.join(self.work, "out-lm-upload.txt")

        def once():
            r = run_timed(["bash", driver], env, out)
            got = {}
            for line in r["out"].splitlines():
                if line.startswith("RESULT "):
                    got = kv(line[len("RESULT "):])
            if r["rc"] != 0 or not got:
                r["ok"], r["note"] = False, "exit %d: %s" % (r["rc"], r["err"][-400:].strip())
                return r
            # The upload itself, not the instance around it.
            r["wall"] = float(got["seconds"])
            r["cpu"] = float(got["indexd_cpu"]) + float(got["host_cpu"])
            r["rss"] = max(float(got["indexd_mib"]), float(got["host_mib"]))
            lines, docs = int(got["lines"]), int(got["docs"])
            r["ok"] = lines == self.expect["lines"] and docs == self.expect["records"] and got["failed"] == "0"
            r["note"] = ("%d lines read, %d documents in lm-indexd (lmctl says %s), peak RSS lm-indexd %s MiB, "
                         "lm-host %s MiB" % (lines, docs, got["summary_docs"], got["indexd_mib"], got["host_mib"]))
            return r
        self.add("lm-upload", "lmctl upload --wait into a fresh instance: lm-host reads, builds, posts; lm-indexd "
                 "indexes (wall: the upload; cpu: lm-host + lm-indexd during it)", "lines", *self.repeat("lm-upload", once))


# Sourced instance helpers, with the reference log's template (LM_TEMPLATE_FILE) in place of the
# demo's; prints one RESULT line for the harness.
UPLOAD_DRIVER = r'''set -euo pipefail
. "$LM_SOURCE/scripts/lm-instance.sh"
ticks() { local s; s=$(cat "/proc/$1/stat"); s=${s##*) }; set -- $s; echo $(( ${12} + ${13} )); }
lm_begin lm-perf
lm_start_instance
i0=$(ticks "$LM_INDEXD_PID"); h0=$(ticks "$LM_HOST_PID")
lm_upload_wait "$LM_TMP/logs/upload.out" "$PERF_LOG" >&2 || lm_die "the upload failed"
i1=$(ticks "$LM_INDEXD_PID"); h1=$(ticks "$LM_HOST_PID")
lm_parse_summary "$LM_TMP/logs/upload.out" || lm_die "no summary line in the upload's output"
docs=$(lm_indexd_count) || lm_die "cannot count the documents in lm-indexd"
hz=$(getconf CLK_TCK)
echo "RESULT seconds=$LM_UPLOAD_SECONDS lines=$LM_SUMMARY_LINES docs=$docs summary_docs=$LM_SUMMARY_DOCS" \
  "failed=$LM_SUMMARY_FAILED indexd_cpu=$(awk -v a="$i0" -v b="$i1" -v hz="$hz" 'BEGIN { print (b - a) / hz }')" \
  "host_cpu=$(awk -v a="$h0" -v b="$h1" -v hz="$hz" 'BEGIN { print (b - a) / hz }')" \
  "indexd_mib=$(lm_peak_mib "$LM_INDEXD_PID") host_mib=$(lm_peak_mib "$LM_HOST_PID")"
'''


# ---- set-up and the table ----

def find_program(dirs, name):
    for d in dirs:
        for sub in ("", "bin", "bench"):
            path = os.path.join(d, sub, name)
            if os.access(path, os.X_OK):
                return path
    return None


def programs(args, wanted):
    if not wanted:
        return {}
    if not args.bin:
        build = args.build
        say("building %s (Release) in %s ..." % (", ".join(wanted), build))
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DLM_BENCH=ON"],
                       check=True, stdout=subprocess.DEVNULL)
        targets = sorted(set(wanted) | ({"logmonitoring"} if "lm-host" in wanted else set()))
        subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target"] + targets,
                       check=True, stdout=subprocess.DEVNULL)
    found = {name: find_program([args.bin or args.build], name) for name in wanted}
    missing = [n for n, p in found.items() if not p]
    if missing:
        sys.exit("error: %s not found in %s" % (", ".join(missing), args.bin or args.build))
    return found


def fmt_rate(n):
    return format(int(n), ",")


def table(bench, total, records, size, runs):
    rows = bench.results
    print()
    print("Input: gen_log.py %d lines (seed %d): %d records, %d continuation lines, %d bytes (%.1f MB)."
          % (total, bench.args.seed, records, total - records, size, size / 1e6))
    cpu_model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print("Machine: %s, %d cores, %s %s; %d counted run(s) per row after 1 warm-up; medians."
          % (cpu_model, os.cpu_count(), platform.system(), platform.release(), runs))
    print("rate: input lines/s, or documents/s for the two ingest rows, over the median wall time;"
          " vs ref: this row's rate over the named reference's (above 1 is faster).")
    print()
    print("| row | what | median wall s (min..max) | rate | cpu s | peak RSS MiB | vs ref | check |")
    print("|---|---|---|---|---|---|---|---|")
    rates = {}
    for name in ROWS:
        r = rows.get(name)
        if r is None:
            continue
        if "skipped" in r:
            print("| %s | %s | %s | | | | | |" % (name, r["what"], r["skipped"]))
            continue
        walls = [x["wall"] for x in r["runs"]]
        wall = statistics.median(walls)
        count = total if r["unit"] == "lines" else records
        rates[name] = count / wall if wall > 0 else 0
    for name in ROWS:
        r = rows.get(name)
        if r is None or "skipped" in r:
            continue
        walls = [x["wall"] for x in r["runs"]]
        wall = statistics.median(walls)
        cpu = statistics.median(x["cpu"] for x in r["runs"])
        rss = max(x["rss"] for x in r["runs"])
        ref = RATIO_TO.get(name)
        if name == "lm-upload" and ref not in rates:
            ref = "cxx-doc"
        vs = "%.2fx %s" % (rates[name] / rates[ref], ref) if ref in rates and rates[ref] else ""
        note = r["note"]
        extra = [x["extra"] for x in r["runs"] if "extra" in x]
        if extra:
            first, last, middle, worst = (statistics.median(e[i] for e in extra) for i in range(4))
            note += "; %d batches, s per batch: first %.3f, last %.3f, median %.3f, max %.3f" % (
                extra[-1][4], first, last, middle, worst)
        print("| %s | %s | %.3f (%.3f..%.3f) | %s %s/s | %.2f | %.1f | %s | %s%s |" % (
            name, r["what"], wall, min(walls), max(walls), fmt_rate(rates[name]), r["unit"], cpu, rss, vs,
            "ok: " if r["ok"] else "FAILED: ", note))
    return all(r.get("ok", True) for r in rows.values())


def count_input(log):
    total = records = 0
    with open(log, "rb") as f:
        for line in f:
            total += 1
            if not line.startswith(b"\t"):
                records += 1
    return total, records


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=20240305)
    ap.add_argument("--only", default="", help="comma-separated rows: " + ",".join(ROWS))
    ap.add_argument("--skip", default="")
    ap.add_argument("--bin", default="", help="a folder holding the built programs (a build tree will do)")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build", "perf"),
                    help="build tree the programs are built in without --bin")
    ap.add_argument("--work", default="", help="work folder (default: a temporary one)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    # SIGTERM unwinds like Ctrl-C, through the finally blocks that stop lm-indexd and clean up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if not 1 <= args.lines <= 50000000 or not 1 <= args.runs <= 20:
        ap.error("--lines must be 1..50000000 and --runs 1..20")
    only = set(filter(None, args.only.split(",")))
    skip = set(filter(None, args.skip.split(",")))
    unknown = (only | skip) - set(ROWS)
    if unknown:
        ap.error("unknown rows: " + ", ".join(sorted(unknown)))
    selected = [r for r in ROWS if (not only or r in only) and r not in skip]

    wanted = []
    if {"lm-build", "sqlite-insert", "lm-indexd-ingest"} & set(selected):
        wanted.append("lm_build_file")
    if "lm-indexd-ingest" in selected:
        wanted.append("lm-indexd")
    if "lm-upload" in selected:
        wanted += ["lm-indexd", "lm-host", "lmctl", "lm-genlog"]
    bins = programs(args, list(dict.fromkeys(wanted)))

    work = args.work or tempfile.mkdtemp(prefix="lm-perf-")
    os.makedirs(work, exist_ok=True)
    ok = False
    try:
        log = os.path.join(work, "access-%d-%d.log" % (args.lines, args.seed))
        if not os.path.exists(log):
            say("generating %s ..." % log)
            subprocess.run([sys.executable, os.path.join(REFERENCE, "gen_log.py"), str(args.lines), log,
                            str(args.seed)], check=True)
        total, records = count_input(log)  # also warms the page cache
        bench = Bench(args, work, log, bins, {"lines": total, "records": records})
        started = time.monotonic()
        for name in selected:
            say("%s ..." % name)
            if name == "cxx-regex":
                bench.cxx(name, "count", "C++ getline + boost::regex_search (perl, icase, 12 groups)")
            elif name == "cxx-doc":
                bench.cxx(name, "doc", "cxx-regex + one XML document of 12 escaped fields, 14 MiB batches")
            elif name == "sng-regex":
                bench.sng()
            elif name == "lm-build":
                bench.lm_build()
            elif name == "lm-upload":
                bench.lm_upload()
            elif not bench.make_dump() and name in ("sqlite-insert", "lm-indexd-ingest"):
                bench.skip(name, name, "FAILED: no documents to insert (lm_build_file --dump failed)")
                bench.results[name]["ok"] = False
            elif name == "sqlite-insert":
                bench.sqlite_insert()
            elif name == "lm-indexd-ingest":
                bench.indexd_ingest()
        ok = table(bench, total, records, os.path.getsize(log), args.runs)
        say("total %.0f s" % (time.monotonic() - started))
    finally:
        if args.keep:
            say("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--worker-sqlite":
        sys.exit(worker_sqlite(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 4 and sys.argv[1] == "--worker-ingest":
        sys.exit(worker_ingest(sys.argv[2], sys.argv[3]))
    sys.exit(main())
