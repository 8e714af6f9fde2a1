#!/usr/bin/env bash
# The steps scripts/demo shows on a fresh machine: it runs this through
# cmake/wine-prefix.sh, which stops the machine's Wine afterwards.
#   steps.sh PREVIOUS_UPDATER NEW_UPDATER
set -euo pipefail
previous=$1
updater=$2

exit_meaning() {
  case "$1" in
    0) echo "already installed and running: nothing installed" ;;
    1) echo "installed agent is not older: nothing done" ;;
    2) echo "the agent folder could not be prepared" ;;
    3) echo "backup failed, moved back, service NOT restarted" ;;
    4) echo "backup failed, moved back, service restarted" ;;
    5) echo "updated, service restarted" ;;
    6) echo "updated, service renamed and registered anew" ;;
    7) echo "updated, service registered anew through the process checker" ;;
    8) echo "update failed, old version restored, service NOT restarted" ;;
    9) echo "update failed, old version restored and restarted" ;;
    10) echo "package extracted only (-app)" ;;
    11) echo "package and configuration extracted only (-params)" ;;
    12) echo "the agent could not be started" ;;
    13) echo "agent started, updater kept (-nodel)" ;;
    14) echo "agent started, updater deletes itself" ;;
    15) echo "the service named by the agent does not exist" ;;
    *) echo "unexpected error (see the log)" ;;
  esac
}

section() { printf '\n=== %s ===\n' "$*"; }

# An idle program keeps the prefix's service manager alive between the steps,
# so the agent's service survives.
wine "$UU_BUILD/windows/standins/standin_agent/KorvaneLoggerProcess.exe" >/dev/null 2>&1 &

company=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CompanyId"])' "$UU_ROOT/samples/configuration.json")
program_folder='C:\Program Files\Korvane Remote Support Unattended'
agent_folder="$program_folder\\$company"
service="KrwRemoteSupport_$company"
drive_c="$WINEPREFIX/drive_c"
agent_unix="$drive_c/Program Files/Korvane Remote Support Unattended/$company"

run_updater() {  # run_updater EXE-IN-PREFIX ARGS...
  local rc=0
  wine "$@" || rc=$?
  echo "  exit code $rc: $(exit_meaning "$rc")"
}

inspect() {
  # The agent registers its service after the updater has ended: wait for it.
  wine "$UU_BUILD/windows/demo/demo-inspect.exe" "$agent_folder" "$service" --wait
  echo "  last lines of appdata\\UnattendedUpdater.log:"
  tail -n 6 "$agent_unix/appdata/UnattendedUpdater.log" | sed 's/^/    /'
}

section "1. An installer runs the updater (carrying agent 5.6.0.10) on a fresh machine"
mkdir -p "$drive_c/Downloads"
cp "$previous" "$drive_c/Downloads/unattended-updater.exe"
run_updater 'C:\Downloads\unattended-updater.exe'
inspect
sleep 2
if [ -e "$drive_c/Downloads/unattended-updater.exe" ]; then
  echo "  the updater's own file is still in C:\\Downloads"
else
  echo "  the updater's own file is gone from C:\\Downloads"
fi

section "2. The running agent updates itself with the new updater (carrying agent 5.7.4.1606)"
mkdir -p "$drive_c/Downloads/update"
cp "$updater" "$drive_c/Downloads/update/unattended-updater.exe"
run_updater 'C:\Downloads\update\unattended-updater.exe' -wd "$agent_folder" -WorkFolder "$agent_folder"
inspect
