#!/usr/bin/env bash
# The template app built as an app author builds an app of their own, outside this tree: the SDK
# installed from a build tree into a scratch prefix, templates/app copied to a scratch folder,
# configured against the installed package alone, built (the image and the native app), and its
# scenarios run by ctest on both engines.
#   template_app.sh BUILD_DIR TEMPLATE_DIR        (EXTRA_LDFLAGS: for a sanitizer build's library)
set -euo pipefail
build=$1 template=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An outside build: nothing of the caller's make or build tree leaks in.
unset MAKEFLAGS MFLAGS MAKELEVEL
cmake --install "$build" --prefix "$work/sdk" >/dev/null
cp -r "$template" "$work/app"
# Beyond the template: a scenario that must fail (status 1), on the native engine alone.
cat > "$work/app/scenarios/never.yaml" <<'YAML'
name: never
duration: 100ms
steps:
  - wait_for: {log: "my_app: ready", timeout: 50ms}
  - expect: {motors: {left: 1}}
YAML
echo 'steerwell_add_scenario_test(my_app.never APP my_app SCENARIO scenarios/never.yaml STATUS 1 ENGINES native)' \
    >> "$work/app/CMakeLists.txt"
# And a card of the app's own: the run starts from it and leaves it as it was.
mkdir -p "$work/app/card/Test"
echo 'steerwell_add_scenario_test(my_app.card APP my_app SCENARIO scenarios/drive.yaml CARD card ENGINES image)' \
    >> "$work/app/CMakeLists.txt"
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$work/sdk" \
      -DCMAKE_MODULE_LINKER_FLAGS="${EXTRA_LDFLAGS:-}" >"$work/configure.log" ||
    { cat "$work/configure.log"; echo "FAIL: configure against the installed package"; exit 1; }
cmake --build "$work/app/build" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; echo "FAIL: build"; exit 1; }
for file in arm/my_app.elf arm/my_app.bin libmy_app_native.so; do
    [ -f "$work/app/build/$file" ] || { echo "FAIL: no $file"; exit 1; }
done
ctest --test-dir "$work/app/build" --output-on-failure | tee "$work/ctest.log"
for test in my_app.drive.image my_app.drive.native my_app.never.native my_app.card.image; do
    grep -Eq "Test +#[0-9]+: $test \.+ +Passed" "$work/ctest.log" || { echo "FAIL: $test did not pass"; exit 1; }
done
# The log's lines end in CR LF, as on the robot.
grep -q $'^my_app: ready\r$' "$work/app/build/scenario-runs/my_app.card.image/run/card/Test/Vexla.log" ||
    { echo "FAIL: the run with a card of its own logged nothing on it"; exit 1; }
[ -z "$(ls -A "$work/app/card/Test")" ] || { echo "FAIL: the app's own card was changed"; exit 1; }
