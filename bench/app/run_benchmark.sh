#!/usr/bin/env bash
# Whole-updater benchmark, one run under Wine on a fresh prefix (a fresh
# machine):
#  - the fresh install of a customer's updater whose package is shaped like
#    the shipped one, from process start to exit, beside the floor of decoding
#    and writing the same package (bench/package's package_benchmark, its
#    decode plus unpack, on the same drive of the same prefix);
#  - the agent service's downtime during the agent's update of itself, beside
#    a plain stop and start through the service manager, both from the stand-in
#    service's own timestamps;
#  - the swap window of that update (no complete agent in the folder), from
#    the step times of the updater's test-only build, beside the window of the
#    old order of steps.
#   run_benchmark.sh BUILD_FOLDER [ROUNDS]   (the build folder holding host/ and windows/)
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
windows="$build/windows"

if [ ! -f "$windows/CMakeCache.txt" ]; then
  echo "$windows is not configured: build the project first (scripts/test, or uu_build_all)" >&2
  exit 1
fi
# The measurements run on a fresh machine: this script runs itself there.
if [ "${3:-}" != --on-the-machine ]; then
  cmake --build "$windows" --target app_benchmark app_bench_updater app_bench_updater_timed package_benchmark >/dev/null
  exec "$root/cmake/wine-prefix.sh" "$windows/bench/app/wine-prefix" "$0" "$build" "$rounds" --on-the-machine
fi

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
stop_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }

company=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CompanyId"])' "$root/samples/configuration.json")
agent_folder="C:\\Program Files\\Korvane Remote Support Unattended\\$company"
package="$windows/bench/app/app_bench.lzma"
echo "package $(stat -c %s "$package") bytes, $("$build/host/unattended-package" list "$package" | head -n 1)"

status=0
app=$(wine "$windows/bench/app/app_benchmark.exe" "$(windows_path "$windows/bench/app/unattended-updater.exe")" \
        "$(windows_path "$windows/bench/app/unattended-updater-timed.exe")" \
        "$agent_folder" "KrwRemoteSupport_$company" "$rounds") || status=$?
echo "$app"
if [ "$status" -ne 0 ]; then
  echo "app_benchmark failed ($status)" >&2
  exit "$status"
fi
stop_wine

floor=$(wine "$windows/bench/package/package_benchmark.exe" "$(windows_path "$package")" 'C:\app-bench\floor')
decode_ms=$(echo "$floor" | awk '/^decode_ms/ {print $2}')
unpack_ms=$(echo "$floor" | awk '/^unpack_ms/ {print $2}')
install_ms=$(echo "$app" | awk '/^install_ms/ {print $2}')
awk -v i="$install_ms" -v d="$decode_ms" -v u="$unpack_ms" 'BEGIN {
  printf "floor_ms %.1f (decode %.1f + unpack %.1f, package benchmark, same package and drive)\n", d + u, d, u
  printf "install_vs_floor %.2f\n", i / (d + u)
}'
