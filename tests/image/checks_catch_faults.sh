#!/usr/bin/env bash
# The image checks must fail on images that break them: a Thumb function, a floating-point
# instruction, a static constructor. Each bad image is linked with the real link script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-march=armv4t -marm -mfloat-abi=soft -ffreestanding -nostdlib -Wl,--no-warn-rwx-segments -T "$root/Internals/link.ld")
start="$root/Internals/target/startS.s"

cat > "$work/thumb.c" <<'C'
__attribute__((target("thumb"))) int twice(int x) { return x * 2; }
int main(void) { return twice(1); }
C
cat > "$work/fpu.c" <<'C'
int main(void) { __asm__ volatile(".fpu vfp\n vadd.f32 s0, s0, s1"); return 0; }
C
cat > "$work/ctor.cpp" <<'C'
extern "C" int probe(void);
static int value = probe();
extern "C" int probe(void) { return 3; }
extern "C" int main(void) { return value; }
C

arm-none-eabi-gcc "${flags[@]}" "$start" "$work/thumb.c" -o "$work/thumb.elf"
arm-none-eabi-gcc "${flags[@]}" "$start" "$work/fpu.c" -o "$work/fpu.elf"
arm-none-eabi-g++ "${flags[@]}" -fno-exceptions -fno-rtti "$start" "$work/ctor.cpp" -o "$work/ctor.elf"

status=0
expect_failure() {
  if /usr/bin/python3 "$here/check_image.py" "$1" "$2" >/dev/null 2>&1; then
    echo "FAIL: check $1 passed on $(basename "$2")"; status=1
  else
    echo "ok: check $1 refuses $(basename "$2")"
  fi
}
expect_failure no-thumb "$work/thumb.elf"
expect_failure no-coprocessor "$work/fpu.elf"
expect_failure no-init-array "$work/ctor.elf"
exit $status
