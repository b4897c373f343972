#!/usr/bin/env python3
"""One phone dictation over the LAN offload, both ends on this machine, explained step by step.

`nelva phone serve` is the server, on this computer: it prepares its dictation pipeline
(pocketsphinx for English), stores a pending pairing, listens with TLS 1.2 and pre-shared keys on
127.0.0.1 and prints the pairing link. `nelva phone dictate LINK FILE` plays the phone: it reads
the pairing from the link, looks for the server, connects with the pairing's key, streams a sample
that flite speaks as 16-bit PCM in real time, shows the live texts the server sends back and
prints the final text and the timing report. Everything goes into a temporary HOME, removed at
the end.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import wave

from session_output import Failures, heading, indented, session_environment

SENTENCE = "Please send the report to the team before the meeting tomorrow."
RATE = 16000


def main():
    nelva = os.path.abspath(sys.argv[1])
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="nelva-phone-") as home:
        sample = os.path.join(home, "phone.wav")
        subprocess.run(["flite", "-voice", "cmu_us_slt", "-t", SENTENCE, "-o", sample], check=True)
        with wave.open(sample) as w:
            seconds = w.getnframes() / w.getframerate()
        heading("1. A spoken sample for the phone's microphone")
        print(f'flite speaks "{SENTENCE}" into {sample} ({seconds:.1f} s).')

        # No Avahi daemon is reached (the system bus points nowhere), so nothing is announced on
        # the real network; the phone then uses the address that the link carries.
        env = session_environment(home, NELVA_MODELS_DIR=os.path.join(home, "Models"),
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
        heading("2. nelva phone serve --address 127.0.0.1 (the server, on this computer)")
        server_log = open(os.path.join(home, "serve.log"), "w+", encoding="utf-8")
        server = subprocess.Popen([nelva, "phone", "serve", "--address", "127.0.0.1"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=server_log,
                                  env=env)
        link = server.stdout.readline().decode("utf-8").strip()
        if not link.startswith("nelva-pair://"):
            server.kill()
            server.wait()
            server_log.seek(0)
            indented(server_log.read())
            failures.fail("nelva phone serve printed no pairing link")
            return failures.status()
        shown = re.sub(r"key=[^&]*", "key=<the pairing key>", link)
        print("It prints the pairing link a phone reads (here with its key left out):")
        print(f"  {shown}")

        heading(f"3. nelva phone dictate - {os.path.basename(sample)} --report (the phone)")
        print("The link goes in on standard input (-), not on the command line, where every user")
        print("of the machine could read its key. On standard error: where the server was found, the")
        print("TLS session, and the live texts as they come back while the file plays in real time.",
              flush=True)
        phone = subprocess.run([nelva, "phone", "dictate", "-", sample, "--report"],
                               input=(link + "\n").encode("utf-8"), stdout=subprocess.PIPE,
                               env=env, check=False, timeout=300)
        out = phone.stdout.decode("utf-8", "replace").splitlines()
        print(f"\nthe phone exited with status {phone.returncode} "
              "(0: text came back, 1: none did, 2: bad input)")
        if failures.check("nelva phone dictate", phone.returncode) and not (out and out[0].strip()):
            failures.fail("nelva phone dictate exited with status 0 but no text came back")

        heading("4. The text that came back (the phone's standard output)")
        indented(out[0] if out and phone.returncode == 0 else "(nothing)")
        if len(out) >= 2:
            heading("5. The phone's timing report (OffloadTiming)")
            timing = json.loads(out[-1])
            print(f"  connecting took    {timing['connectMs']:.0f} ms")
            if "firstPartialMs" in timing:
                print(f"  first live text    {timing['firstPartialMs']:.0f} ms after the first samples")
            print(f"  stop to final      {timing['stopToFinalMs']:.0f} ms")
            print(f"  bytes sent         {timing['bytesSent']} (hello, start, PCM, stop)")
            indented(json.dumps(timing, indent=2), "    ")

        server.stdin.close()
        try:
            server.wait(timeout=60)
            failures.check("nelva phone serve", server.returncode)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            failures.fail("nelva phone serve did not end within 60 s of its standard input closing")
        heading("6. What the server reported (nelva phone serve's standard error)")
        server_log.seek(0)
        indented(server_log.read())
        pairings = os.path.join(home, ".local", "share", "Nelva", "LAN",
                                "pairings.json")
        if os.path.exists(pairings):
            with open(pairings, encoding="utf-8") as f:
                stored = json.load(f)
            for pairing in stored:
                pairing["key"] = "<the pairing key>"
            print(f"  {pairings} (the pairing, now permanent):")
            indented(json.dumps(stored, indent=2), "    ")
        return failures.status()


if __name__ == "__main__":
    sys.exit(main())
