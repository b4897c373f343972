#!/usr/bin/env python3
"""Plays a short call through the bridge executable the way the browser extension does.

Frames are 4-byte little-endian lengths followed by UTF-8 JSON, in both directions. The host's
side of the inbox (starting a recording) is played by creating the inbox files as the host does.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

from session_output import Failures, session_environment, show_folder


def frame(obj):
    data = json.dumps(obj, ensure_ascii=False).encode("utf-8")
    return struct.pack("<I", len(data)) + data


def replies(output):
    at = 0
    while at + 4 <= len(output):
        (length,) = struct.unpack_from("<I", output, at)
        yield json.loads(output[at + 4 : at + 4 + length])
        at += 4 + length


def run_bridge(bridge, home, messages):
    env = session_environment(home)
    result = subprocess.run(
        [bridge, "chrome-extension://nelva-extension/"],
        input=b"".join(frame(m) for m in messages),
        stdout=subprocess.PIPE,
        env=env,
        check=False,
        timeout=60,
    )
    for message, reply in zip(messages, replies(result.stdout)):
        print(f"  sent {json.dumps(message, ensure_ascii=False)}")
        print(f"  got  {json.dumps(reply)}")
    print(f"  bridge exited with status {result.returncode}")
    return result.returncode


def main():
    bridge = sys.argv[1]
    now_ms = 1_766_340_000_000
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="nelva-run-") as home:
        inbox = os.path.join(home, ".local", "share", "Nelva", "CallBridge")
        print(f"HOME={home}")

        print("\n1. The extension connects and speaks while no recording is on:")
        if not failures.check("nelva-bridge (no recording on)", run_bridge(bridge, home, [
            {"kind": "hello", "platform": "meet", "version": "1.0.3"},
            {"kind": "caption", "id": "c1", "name": "Rahim", "text": "শুনতে পাচ্ছেন?",
             "start": now_ms, "end": now_ms + 1500},
        ])):
            return failures.status()
        if not os.path.isdir(inbox):
            failures.fail(f"nelva-bridge made no inbox folder {inbox}")
            return failures.status()

        print("\n2. The host starts recording (empty inbox.jsonl, then the recording flag):")
        open(os.path.join(inbox, "inbox.jsonl"), "w").close()
        open(os.path.join(inbox, "recording"), "w").close()

        print("\n3. The call goes on while recording:")
        failures.check("nelva-bridge (recording)", run_bridge(bridge, home, [
            {"kind": "hello", "platform": "meet", "version": "1.0.3"},
            {"kind": "caption", "id": "c2", "name": "Rahim", "text": "চলুন meeting শুরু করি",
             "start": now_ms + 4000, "end": now_ms + 6500},
            {"kind": "caption", "id": "c3", "name": "Karim", "text": "Sure, let's start.",
             "start": now_ms + 7000, "end": now_ms + 8200},
            {"kind": "participants", "names": ["Rahim", "Karim", "Nila"], "selfName": "Nila"},
            {"kind": "Caption", "text": "a kind the bridge does not know"},
            {"kind": "left", "platform": "meet"},
        ]))

        print("\n4. The inbox folder as the host finds it:")
        show_folder(inbox)
    return failures.status()


if __name__ == "__main__":
    sys.exit(main())
