#!/usr/bin/env python3
"""Posts a large upload to a running lm-indexd and reports its memory: about 950,000 documents
of 12 fields, in batches of about 14 MiB, spread over a few cores by several clients at once.

    bench/indexd_upload.py --port N --pid PID [--docs 950000] [--cores 4] [--clients 4]

Prints the peak (VmHWM) and current (VmRSS) resident size of PID at the end.
"""
import argparse
import http.client
import threading

BATCH_BYTES = 14 * 1024 * 1024


def doc(i):
    return ("<doc>"
            f"<field name=\"contentid\">KQLM_C1_MP{i % 7}_F3_L{i}</field>"
            f"<field name=\"LogLine\">2024-03-05 07:04:09 host{i % 50} app[{i % 977}]: GET /api/v1/items/{i} "
            f"status {200 + i % 5 * 100} took {i % 1000} ms user u{i % 313} error code E{i % 97}</field>"
            f"<field name=\"MonitoringPolicyId\">{i % 7}</field>"
            f"<field name=\"status_if\">{200 + i % 5 * 100}</field>"
            "<field name=\"eventTime\">2024-3-5T7:4:9.0Z</field>"
            f"<field name=\"FilePath\">/var/log/app{i % 9}/server.log</field>"
            f"<field name=\"FileName\">server{i % 9}.log</field>"
            f"<field name=\"ClientName\">client-{i % 31}</field>"
            f"<field name=\"host_s\">host{i % 50}</field>"
            f"<field name=\"took_df\">{i % 1000}.5</field>"
            f"<field name=\"user_s\">u{i % 313}</field>"
            f"<field name=\"msg_lt\">request {i} finished with code E{i % 97}</field>"
            "</doc>\n")


def batches(first, last):
    parts, size = [], 0
    for i in range(first, last):
        d = doc(i)
        parts.append(d)
        size += len(d)
        if size >= BATCH_BYTES:
            yield "<add>" + "".join(parts) + "</add>"
            parts, size = [], 0
    if parts:
        yield "<add>" + "".join(parts) + "</add>"


def client(port, core, first, last, errors):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    for body in batches(first, last):
        conn.request("POST", f"/solr/{core}/update", body.encode(), {"Content-Type": "text/xml"})
        r = conn.getresponse()
        r.read()
        if r.status != 200:
            errors.append((core, r.status))


def memory(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmHWM", "VmRSS"):
                out[key] = line.split(":")[1].strip()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--docs", type=int, default=950000)
    ap.add_argument("--cores", type=int, default=4)
    ap.add_argument("--clients", type=int, default=4)
    a = ap.parse_args()
    per = a.docs // a.clients
    errors = []
    threads = [threading.Thread(target=client, args=(a.port, f"kqcorelm{c % a.cores}", c * per, (c + 1) * per, errors))
               for c in range(a.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("errors:", errors[:5], "memory:", memory(a.pid))


if __name__ == "__main__":
    main()
