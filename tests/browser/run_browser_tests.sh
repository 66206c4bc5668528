#!/bin/sh
# Runs the browser tests when what they need is installed (scripts/bootstrap installs it: Debian's
# chromium and, with npm ci, playwright-core in tests/browser/node_modules); else skips (status 77).
here=$(dirname "$0")
if ! command -v chromium >/dev/null || ! command -v node >/dev/null || [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "browser tests skipped: run scripts/bootstrap (chromium, node, npm ci in tests/browser)"
  exit 77
fi
exec node --test "$here/serve.test.mjs"
