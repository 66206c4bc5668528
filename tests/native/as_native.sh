#!/usr/bin/env bash
# steerwell-sim with its image argument run natively, so that the scenario scripts of
# tests/scenarios run an app's shared object unchanged, with all their checks.
#   STEERWELL_SIM=SIM as_native.sh run APP.so [OPTIONS...]
set -u
[ "${1:-}" = run ] && [ $# -ge 2 ] || { echo "as_native.sh: run APP.so [OPTIONS...]" >&2; exit 2; }
app=$2
shift 2
exec "$STEERWELL_SIM" run --native "$app" "$@"
