#!/usr/bin/python3
"""Checks one property of a program image, read with the ARM binutils.

usage: check_image.py CHECK IMAGE.elf      CHECK: one of the names in CHECKS (or "all")

Each check is its own ctest entry so that a broken property names itself."""
import re
import subprocess
import sys

LOAD_ADDRESS = 0x200000
SECTION_ORDER = [".startup", ".text", ".rodata", ".data", ".bss"]
BOUNDARY_SYMBOLS = ["__erom", "__data_start", "_edata", "__app_end__", "__bss_start__", "__bss_end__"]
# Coprocessor instructions (FPA, VFP and every other coprocessor go through these) and VFP/NEON.
COPROCESSOR = re.compile(r"^(cdp2?|ldc2?l?|stc2?l?|mcrr?2?|mrrc?2?|mrc2?)\b|^v[a-z]|^(adf|muf|suf|dvf|mvf|ldf|stf|fl[td]|fix|cmf|wf[sc]|rf[sc])[a-z]*\b")


def tool(name, *args):
    return subprocess.run([f"arm-none-eabi-{name}", *args], check=True, capture_output=True, text=True).stdout


def sections(elf):
    """(name, address, size) of every allocated section, in address order."""
    out = []
    for line in tool("readelf", "-SW", elf).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{8})\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m and "A" in m.group(5):
            out.append((m.group(1), int(m.group(3), 16), int(m.group(4), 16)))
    return sorted(out, key=lambda s: s[1])


def symbols(elf):
    table = {}
    for line in tool("nm", elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def check_entry(elf):
    header = tool("readelf", "-h", elf)
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
    assert entry == LOAD_ADDRESS, f"entry point 0x{entry:x}, expected 0x{LOAD_ADDRESS:x}"
    assert symbols(elf).get("_start") == LOAD_ADDRESS, "_start is not at the load address"


def check_startup(elf):
    startup = [s for s in sections(elf) if s[0] == ".startup"]
    assert startup, "no .startup section"
    _, addr, size = startup[0]
    assert addr == LOAD_ADDRESS, f".startup at 0x{addr:x}"
    assert size == 16, f".startup is {size} bytes, expected 16 (three instructions and the stack-top literal)"
    dump = tool("objdump", "-d", "-j", ".startup", elf)
    assert "007ffffc" in dump, "the stack-top literal 0x7ffffc is missing"


def check_section_order(elf):
    names = [s[0] for s in sections(elf)]
    unknown = [n for n in names if n not in SECTION_ORDER]
    assert not unknown, f"unexpected allocated sections: {unknown}"
    expected = [n for n in SECTION_ORDER if n in names]
    assert names == expected, f"section order {names}"
    for required in (".startup", ".text", ".bss"):
        assert required in names, f"missing {required}"
    segments = tool("readelf", "-lW", elf)
    assert len(re.findall(r"^\s+LOAD\s", segments, re.M)) == 1, "the image must be one loadable segment"


def check_no_thumb(elf):
    thumb = [n for n in symbols(elf) if n == "$t" or n.startswith("$t.")]
    # nm hides mapping symbols; readelf shows them all.
    listing = tool("readelf", "-sW", elf)
    thumb += re.findall(r"\s\$t(?:\.\S*)?$", listing, re.M)
    assert not thumb, "Thumb code found ($t mapping symbols)"
    attributes = tool("readelf", "-A", elf)
    assert re.search(r"Tag_CPU_arch: v4T\b", attributes), "the image is not built for ARMv4T"


def check_no_coprocessor(elf):
    found = []
    for line in tool("objdump", "-d", "--no-show-raw-insn", elf).splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(\S+)", line)
        if m and not m.group(2).startswith(".") and COPROCESSOR.match(m.group(2)):
            found.append(line.strip())
    assert not found, "coprocessor or floating-point instructions:\n" + "\n".join(found[:10])
    attributes = tool("readelf", "-A", elf)
    assert "Tag_FP_arch" not in attributes and "Tag_ABI_VFP_args: VFP" not in attributes, "built for hardware floating point"


def check_no_init_array(elf):
    listing = tool("readelf", "-SW", elf)
    for name in (".init_array", ".preinit_array", ".fini_array", ".ctors", ".dtors"):
        assert name not in listing, f"{name} present: a static constructor or destructor would never run"


def check_boundary_symbols(elf):
    table = symbols(elf)
    missing = [s for s in BOUNDARY_SYMBOLS if s not in table]
    assert not missing, f"missing boundary symbols {missing}"
    assert table["__erom"] == table["__data_start"] <= table["_edata"] == table["__app_end__"] == table["__bss_start__"] <= table["__bss_end__"]
    bss = [s for s in sections(elf) if s[0] == ".bss"][0]
    assert table["__bss_start__"] <= bss[1] and bss[1] + bss[2] <= table["__bss_end__"], ".bss outside its boundary symbols"
    assert table["__bss_end__"] < 0x7ffffc, "the image reaches the stack top"


CHECKS = {
    "entry": check_entry,
    "startup": check_startup,
    "section-order": check_section_order,
    "no-thumb": check_no_thumb,
    "no-coprocessor": check_no_coprocessor,
    "no-init-array": check_no_init_array,
    "boundary-symbols": check_boundary_symbols,
}


def main(argv):
    if len(argv) != 3 or (argv[1] not in CHECKS and argv[1] != "all"):
        print(__doc__.strip(), "\nchecks:", " ".join(CHECKS), file=sys.stderr)
        return 2
    names = CHECKS if argv[1] == "all" else [argv[1]]
    for name in names:
        try:
            CHECKS[name](argv[2])
        except AssertionError as failure:
            print(f"{argv[2]}: {name}: {failure}", file=sys.stderr)
            return 1
        print(f"{argv[2]}: {name}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
