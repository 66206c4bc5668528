#!/usr/bin/env bash
# Installs the host runtime library from a build tree into a scratch prefix, then builds and runs
# a C program against it with nothing but pkg-config, as an app author outside the tree would.
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig:${PKG_CONFIG_PATH:-}"
pkg-config --exists steerwell-host
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$source" $(pkg-config --cflags --libs steerwell-host) ${EXTRA_LDFLAGS:-} -o "$prefix/outside_app"
"$prefix/outside_app"
