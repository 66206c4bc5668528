#!/usr/bin/python3
"""The real debugger against the virtual robot: one case per run, by name.

usage: gdb_batch.py CASE SIM ARM_BUILD_DIR WORK_DIR

Each case starts `steerwell-sim run IMAGE --gdb 0` (a free port, read from its stderr), runs
gdb-multiarch in batch mode with the case's commands, and checks the debugger's output (every
pattern in order), the simulator's exit status and, for some, the run against one without a
debugger. Raw-socket cases speak the protocol themselves.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time

APP = "tests/target/images/debug_app.elf"
FIRST = "examples/first_app.elf"
SHIPPED = "RemappedControls/Steerwell.elf"
SRC = "debug_app.cpp"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(SOURCE, "scenarios", "demo.yaml")
# Cases whose run must be the same as one without a debugger (trace and summary).
SAME_AS_PLAIN = {"detach", "scenario"}

# name: (image, extra simulator arguments, gdb commands, patterns in order, exit status)
CASES = {
    "break_run": (APP, [], ["break Run", "continue", "info registers", "print passes", "bt"],
                  [r"Breakpoint 1, Run \(\) at .*debug_app\.cpp:34", r"\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <Run",
                   r"\ncpsr +0x", r"\$1 = 0", r"#0 +Run \(\)", r"#1 +0x[0-9a-f]+ in main \(\)"], 0),
    "local_and_next": (APP, [], ["break Run", "continue", "next", "print keys", "next", "print keys_seen"],
                       [r"Breakpoint 1, Run", r"\n35\s+keys_seen = keys;", r"\$1 = 0", r"\n36\s+const int doubled",
                        r"\$2 = 0"], 0),
    "finish": (APP, [], ["break twice", "continue", "print doubled", "finish"],
               [r"Breakpoint 1, twice \(n=", r"\$1 = 0", r"Run \(\) at .*debug_app\.cpp:38", r"Value returned is \$2 = 0"], 0),
    "bt_from_runtime": (APP, [], ["break Log", "continue", "bt"],
                        [r"Breakpoint 1, .*Log ", r"#0 .*Log ", r"#1 .*Run \(\) at .*debug_app\.cpp:38"], 0),
    "watch_global": (APP, [], ["break Run", "continue", "watch passes", "continue", "print passes", "delete", "continue"],
                     [r"[Ww]atchpoint 2: passes", r"Old value = 0\s+New value = 1", r"debug_app\.cpp:3[78]",
                      r"\$1 = 1", r"exited normally"], 0),
    "wild_pointer": (APP, ["--keys", "16"], ["continue", "bt", "continue"],
                     [r"Program received signal SIGSEGV", r"\n41\s+\*wild = passes;", r"#0 +0x[0-9a-f]+ in Run \(\)",
                      r"exited with code 03", r"ANY:guest fault \(unmapped write\): write of 4 bytes at 0x00000010"], 3),
    "undefined_instruction": (APP, ["--keys", "32"], ["continue", "x/i $pc"],
                              [r"Program received signal SIGILL", r"\n43\s+if \(keys & kUndefinedKey\) asm",
                               r"=> 0x[0-9a-f]+ <Run\(\)\+\d+>:\s+(udf|\.word|\.inst)"], 3),
    "monitor_keys": (APP, [], ["break Run", "continue", "monitor keys 0x40", "next", "print keys", "monitor time"],
                     [r"ANY:keys 0x40 held", r"\$1 = 64", r"ANY:virtual time \d+\.\d+ s, \d+ instructions, \d+ service calls"], 0),
    "frame_callback_breakpoint": (APP, [], ["break on_frame", "continue", "bt"],
                                  [r"Breakpoint 1, .*on_frame", r"#0 .*on_frame"], 0),
    # Stepping through the pass that takes a frame: the callback runs, no step stops inside it.
    # (the second pass's sleep is the first one a frame falls due in)
    "step_over_callback": (APP, [], ["break Sleep if passes == 2", "continue", "set $before = frames_seen", "stepi 300",
                                     "bt 1", "print frames_seen - $before"],
                           [r"Breakpoint 1, Sleep", r"#0 +(?!.*on_frame)", r"\$1 = 1"], 0),
    "detach": (APP, [], ["break twice", "continue", "detach"], [r"Breakpoint 1", r"Remote target\) detached"], 0),
    # A scenario's steps wait while the target is halted: the same run as without the debugger.
    # Stopping, stepping and a watchpoint leave it the same run too.
    "scenario": (SHIPPED, ["--scenario", DEMO],
                 ["break Run", "continue", "bt 1", "next", "stepi 20", "watch KeyState", "continue", "delete", "continue"],
                 [r"Breakpoint 1, Run \(\)", r"#0 +Run \(\)", r"atchpoint 2: KeyState", r"exited normally"], 0),
}


def start_sim(sim, image, args, out):
    shutil.rmtree(out, ignore_errors=True)  # a card left by an earlier run would change this one
    proc = subprocess.Popen([sim, "run", image, "--gdb", "0", "--out", out, "--quiet"] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    while True:  # (a line that says which engine runs the image may come first)
        line = proc.stderr.readline()
        lines.append(line)
        match = re.search(r"waiting for the debugger on 127\.0\.0\.1:(\d+)", line)
        if match:
            return proc, int(match.group(1))
        if not line or len(lines) > 5:
            proc.kill()
            sys.exit(f"no port announced: {lines!r}")


def finish_sim(proc):
    try:
        _, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        sys.exit("the simulator did not end after the debugger")
    return proc.returncode, err


def same_run(sim, out, plain):
    """Two runs behaved the same: the same trace (fast-forward's repeat records expanded) and the
    same summary, but for wall time, fast-forward's figures and the output folder's name."""
    def read(folder, name):
        with open(os.path.join(folder, name)) as f:
            return f.read().replace(folder, "OUT")

    def summary(folder):
        s = json.loads(read(folder, "summary.json"))
        s.pop("speed", None)
        s.pop("fast_forward", None)
        return s

    def trace(folder):
        subprocess.run([sim, "trace", "expand", os.path.join(folder, "trace.jsonl"), os.path.join(folder, "expanded.jsonl")],
                       check=True)
        return read(folder, "expanded.jsonl")

    return summary(out) == summary(plain) and trace(out) == trace(plain)


def gdb_case(name, sim, arm, work):
    image, args, commands, patterns, status = CASES[name]
    out = os.path.join(work, name)
    proc, port = start_sim(sim, os.path.join(arm, image), args, out)
    cmd = ["gdb-multiarch", "-batch", "-nx", "-ex", "set pagination off", "-ex", f"target remote 127.0.0.1:{port}"]
    for c in commands:
        cmd += ["-ex", c]
    gdb = subprocess.run(cmd + [os.path.join(arm, image)], capture_output=True, text=True, timeout=120)
    code, err = finish_sim(proc)
    text = gdb.stdout + gdb.stderr
    at = 0
    # In order, except "ANY:" patterns (the console's text comes on another stream).
    for p in patterns:
        anywhere = p.startswith("ANY:")
        m = re.compile(p[4:] if anywhere else p).search(text, 0 if anywhere else at)
        if not m:
            sys.exit(f"{name}: /{p}/ not found after offset {at} in:\n{text}\n--- simulator stderr:\n{err}")
        at = at if anywhere else m.end()
    if code != status:
        sys.exit(f"{name}: simulator exit status {code}, expected {status}\n{err}\n{text}")
    if name in SAME_AS_PLAIN:
        plain = os.path.join(work, name + "_plain")
        shutil.rmtree(plain, ignore_errors=True)
        subprocess.run([sim, "run", os.path.join(arm, image), "--out", plain, "--quiet", "--engine", "unicorn"] + args, check=False)
        if not same_run(sim, out, plain):
            sys.exit(f"{name}: the run differs from the one without a debugger")


def recv_until(sock, predicate, timeout=10):
    sock.settimeout(timeout)
    data = b""
    while not predicate(data):
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def packet(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) % 256)


def socket_abuse(sim, arm, work):
    """Garbage, wrong checksums, an over-long packet, a second client, a client gone mid-packet:
    the run finishes as without a debugger."""
    out = os.path.join(work, "socket_abuse")
    proc, port = start_sim(sim, os.path.join(arm, FIRST), [], out)
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"garbage\x00\xff}}##")                    # noise outside packets: skipped
    s.sendall(b"$g#00")                                  # wrong checksum
    assert recv_until(s, lambda d: b"-" in d) == b"-", "no nack for a wrong checksum"
    s.sendall(b"$" + b"m" * 10000 + b"#00")              # over-long
    assert recv_until(s, lambda d: b"-" in d) == b"-", "no nack for an over-long packet"
    s.sendall(packet(b"?"))
    reply = recv_until(s, lambda d: b"#" in d and len(d) >= d.index(b"#") + 3)
    assert reply.startswith(b"+$T05"), f"stop reply {reply!r}"
    s.sendall(b"+" + packet(b"m200000,zz"))              # malformed field: an error, nothing else
    reply = recv_until(s, lambda d: b"#" in d and len(d) >= d.index(b"#") + 3)
    assert reply.startswith(b"+$E"), f"reply {reply!r}"
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        sys.exit("a second client was accepted")
    except ConnectionRefusedError:
        pass
    s.sendall(b"+$m2000")                                # and away, mid-packet
    s.close()
    code, err = finish_sim(proc)
    if code != 0:
        sys.exit(f"socket_abuse: exit status {code}\n{err}")
    plain = os.path.join(work, "socket_abuse_plain")
    shutil.rmtree(plain, ignore_errors=True)
    subprocess.run([sim, "run", os.path.join(arm, FIRST), "--out", plain, "--quiet", "--engine", "unicorn"], check=True)
    if not same_run(sim, out, plain):
        sys.exit("socket_abuse: the run differs from one without a debugger")


def interrupt(sim, arm, work):
    """Ctrl-C from the debugger stops a running target with SIGINT; kill ends the run."""
    out = os.path.join(work, "interrupt")
    proc, port = start_sim(sim, os.path.join(arm, SHIPPED), [], out)
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(packet(b"QStartNoAckMode"))
    recv_until(s, lambda d: b"#" in d and len(d) >= d.index(b"#") + 3)
    s.sendall(packet(b"c"))
    time.sleep(0.5)
    s.sendall(b"\x03")
    reply = recv_until(s, lambda d: b"#" in d and len(d) >= d.index(b"#") + 3)
    assert b"$T02" in reply, f"no SIGINT stop: {reply!r}"
    s.sendall(packet(b"k"))
    s.close()
    code, err = finish_sim(proc)
    if code != 2 or "killed by the debugger" not in err:
        sys.exit(f"interrupt: exit status {code}, stderr {err}")


def native_gdb(sim, arm, work):
    """The host's gdb on the native engine: a stop longer than the hang watchdog's 5 s is no hang."""
    host = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(sim))))
    app = os.path.join(host, "examples", "libfirst_app_native.so")
    out = os.path.join(work, "native_gdb")
    shutil.rmtree(out, ignore_errors=True)
    cmd = ["gdb", "-batch", "-nx", "-ex", "set breakpoint pending on", "-ex", "break Run", "-ex", "run", "-ex", "bt 2",
           "-ex", "shell sleep 6", "-ex", "delete", "-ex", "continue",
           "--args", sim, "run", "--native", app, "--out", out]
    # LeakSanitizer cannot run under ptrace: a sanitizer build of the simulator skips it here.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    gdb = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)
    text = gdb.stdout + gdb.stderr
    for p in [r"hit Breakpoint 1[.0-9]*, Run \(\) at .*first_app\.cpp", r"#1 .* in steerwell_main", r"exited, exit status 0",
              r"exited normally"]:
        if not re.search(p, text):
            sys.exit(f"native_gdb: /{p}/ not found in:\n{text}")


def main():
    name, sim, arm, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    if name == "socket_abuse":
        socket_abuse(sim, arm, work)
    elif name == "interrupt":
        interrupt(sim, arm, work)
    elif name == "native_gdb":
        native_gdb(sim, arm, work)
    else:
        gdb_case(name, sim, arm, work)


if __name__ == "__main__":
    main()
