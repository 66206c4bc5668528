#!/usr/bin/env bash
# The images' debug information changes no loaded byte: the ARM tree is built once more without -g
# (-g0 after the flags) and every image's .bin must equal the one built with it, while the image
# with -g carries far more .debug_info (without it, only libgcc's assembly helpers bring some).
#   debug_info_bytes.sh SOURCE_DIR ARM_TREE WORK_DIR
set -euo pipefail
src=$1 arm=$2 work=$3
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
flags="-Os -DNDEBUG -g0"
cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_C_FLAGS_MINSIZEREL="$flags" -DCMAKE_CXX_FLAGS_MINSIZEREL="$flags" -DCMAKE_ASM_FLAGS_MINSIZEREL="$flags" > /dev/null
cmake --build "$work" -j"$jobs" > /dev/null
info_size() {  # bytes of .debug_info in an ELF, 0 when it has none
  local hex
  hex=$(arm-none-eabi-readelf -S -W "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i == ".debug_info") print $(i + 4) }')
  echo $((16#${hex:-0}))
}
checked=0
# Every image the tree builds now: those of the fresh build without -g.
while IFS= read -r plain; do
  rel=${plain#"$work"/}
  bin="$arm/$rel"
  [ -f "$bin" ] || { echo "no $rel in $arm"; exit 1; }
  cmp "$bin" "$plain" || { echo "$rel differs with and without -g"; exit 1; }
  elf=${bin%.bin}.elf
  with_g=$(info_size "$elf")
  without_g=$(info_size "${plain%.bin}.elf")
  [ "$with_g" -gt $((4 * without_g)) ] || { echo "$rel: .debug_info $with_g bytes with -g, $without_g without"; exit 1; }
  checked=$((checked + 1))
done < <(find "$work" -name '*.bin' -not -path "*/CMakeFiles/*" | sort)
[ "$checked" -ge 3 ] || { echo "only $checked images built without -g"; exit 1; }
echo "$checked images: the same loaded bytes with and without -g"
