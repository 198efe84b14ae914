#!/bin/sh
# Acknowledged batches survive kill -9: runs the segments prototype, kills it with SIGKILL once it
# has acknowledged AFTER documents, reopens the folder and compares the documents found with the
# last acknowledgement printed (it must be at least that, and at most one batch more).
#
#   bench/storage/kill9_check.sh BINARY_DIR [AFTER]     (BINARY_DIR holds storage_bench_segments)
set -eu
bin="$1/storage_bench_segments"
after="${2:-150000}"
dir=$(mktemp -d /tmp/lm-kill9-XXXXXX)
trap 'rm -rf "$dir"' EXIT
: >"$dir/log"
"$bin" --docs 1000000 --dir "$dir/core" --runs 1 >"$dir/log" 2>&1 &
pid=$!
tries=0
while ! grep -q "^acked $after\$" "$dir/log"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "no acknowledgement of $after within 120 s"
        kill -9 "$pid" 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
acked=$(grep '^acked ' "$dir/log" | tail -1 | cut -d' ' -f2)
found=$("$bin" --docs 0 --dir "$dir/core" --runs 1 | sed -n 's/^q4.*numFound \([0-9]*\).*/\1/p')
echo "killed after acked $acked; reopened: $found documents"
if [ "$found" -ge "$acked" ] && [ "$found" -le $((acked + 5000)) ]; then echo "RIGHT"; else echo "WRONG"; exit 1; fi
