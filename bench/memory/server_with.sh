#!/bin/sh
# A stand-in for the server program of the load runs (their --server PATH): starts this build's
# server (or $AOA_BENCH_SERVER) on the cores $AOA_BENCH_SERVER_CORES (say 11-12), with
# "reading_threads" set to $AOA_BENCH_READING_THREADS in the "config.json" the harness wrote in
# its working folder, so that one and two reading threads are measured with the same generator.
#   AOA_BENCH_SERVER_CORES=11-12 AOA_BENCH_READING_THREADS=2 \
#     taskset -c 13-14 build/bench/load/load_generator --server bench/memory/server_with.sh ...
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
server=${AOA_BENCH_SERVER:-$here/build/server/server}
if [ -n "$AOA_BENCH_READING_THREADS" ] && [ -f config.json ]; then
    /usr/bin/python3 - "$AOA_BENCH_READING_THREADS" <<'PY'
import json, sys
with open("config.json") as f:
    config = json.load(f)
value = sys.argv[1]
config["reading_threads"] = value if value == "auto" else int(value)
with open("config.json", "w") as f:
    json.dump(config, f, indent=4)
PY
fi
if [ -n "$AOA_BENCH_SERVER_CORES" ]; then
    exec taskset -c "$AOA_BENCH_SERVER_CORES" "$server" "$@"
fi
exec "$server" "$@"
