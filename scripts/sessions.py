#!/usr/bin/env python3
"""Runs the main job's sessions one after the other against the given nelva and nelva-bridge and
ends with which of them failed: exit status 0 only when every session did.

  sessions.py [--fresh-home] NELVA NELVA_BRIDGE

scripts/run passes its Release build's programs; the test suite passes the tree it built (with
--fresh-home: the sessions then run with a new, empty HOME of their own, removed at the end, as
on a machine where nelva never ran). Each session keeps everything its programs store in a
temporary HOME of its own besides.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# (title, script, which program it drives)
SESSIONS = [
    ("A dictation", "dictation-session.py", "nelva"),
    ("A phone dictation over the LAN offload", "phone-session.py", "nelva"),
    ("A two-speaker meeting from two recorded tracks", "meeting-session.py", "nelva"),
    ("A call through the browser bridge", "bridge-session.py", "nelva-bridge"),
]
USAGE = "usage: sessions.py [--fresh-home] NELVA NELVA_BRIDGE"


def run_sessions(programs, env):
    failed = []
    for title, script, program in SESSIONS:
        print(f"\n######## {title} ########", flush=True)
        status = subprocess.run([sys.executable, os.path.join(HERE, script), programs[program]],
                                env=env, check=False).returncode
        if status != 0:
            failed.append((title, script, status))
    print("\n######## Summary ########")
    for title, script, _ in SESSIONS:
        mark = next((f"FAILED (exit status {s})" for t, _, s in failed if t == title), "ok")
        print(f"  {mark:<24} {title} (scripts/{script})")
    if failed:
        print(f"{len(failed)} of {len(SESSIONS)} sessions failed: "
              + ", ".join(f"scripts/{script}" for _, script, _ in failed))
        return 1
    print(f"All {len(SESSIONS)} sessions ran as they should.")
    return 0


def main(argv):
    fresh_home = bool(argv) and argv[0] == "--fresh-home"
    if fresh_home:
        argv = argv[1:]
    if len(argv) != 2 or any(a.startswith("-") for a in argv):
        print(USAGE, file=sys.stderr)
        return 2
    programs = {"nelva": os.path.abspath(argv[0]), "nelva-bridge": os.path.abspath(argv[1])}
    for name, path in programs.items():
        if not os.access(path, os.X_OK):
            print(f"sessions.py: {name} is not an executable file: {path}", file=sys.stderr)
            return 2
    env = dict(os.environ)
    if not fresh_home:
        return run_sessions(programs, env)
    home = tempfile.mkdtemp(prefix="nelva-fresh-home-")
    try:
        env["HOME"] = home
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            env.pop(name, None)
        return run_sessions(programs, env)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
