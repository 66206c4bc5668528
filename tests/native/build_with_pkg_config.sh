#!/usr/bin/env bash
# What docs/simulator.md tells an app author: install the host runtime library, build an app as a
# shared object with nothing but pkg-config, run it with steerwell-sim run --native.
#   build_with_pkg_config.sh BUILD_DIR SIM APP_SOURCE
set -euo pipefail
build=$1 sim=$2 source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig:${PKG_CONFIG_PATH:-}"
# shellcheck disable=SC2046
c++ -std=c++20 -shared -fPIC -o "$prefix/app.so" "$source" \
    $(pkg-config --cflags --libs steerwell-host) ${EXTRA_LDFLAGS:-}
"$sim" run --native "$prefix/app.so" --out "$prefix/run" --quiet
grep -q "first_app: End" "$prefix/run/card/Test/Vexla.log" || { echo "FAIL: the app did not reach End"; exit 1; }
