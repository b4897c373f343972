#!/usr/bin/env python3
"""One English dictation through the command-line host, explained step by step.

flite speaks two sentences (the second corrects itself with "no wait") into a WAV file; `nelva
dictate` plays it as the microphone, recognises it with pocketsphinx, cleans it up and inserts the
text (its standard output). Everything the host stores goes into a temporary HOME, shown at the
end and removed after.
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

from session_output import Failures, heading, indented, session_environment, show_folder

SENTENCES = [
    "Please send the report to the team.",
    "Let us meet on Monday, no wait, on Friday afternoon.",
]
PAUSE_SECONDS = 0.8
RATE = 16000


def speak(sentences, path, scratch):
    """flite's voice cmu_us_slt, 16 kHz mono, each sentence followed by a pause."""
    frames = b""
    for index, sentence in enumerate(sentences):
        part = os.path.join(scratch, f"sentence-{index}.wav")
        subprocess.run(["flite", "-voice", "cmu_us_slt", "-t", sentence, "-o", part], check=True)
        with wave.open(part) as w:
            if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
                sys.exit("flite wrote another format than 16 kHz mono 16-bit")
            frames += w.readframes(w.getnframes())
        frames += b"\0\0" * int(RATE * PAUSE_SECONDS)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)
    return len(frames) / 2 / RATE


def main():
    nelva = os.path.abspath(sys.argv[1])
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="nelva-run-") as home:
        sample = os.path.join(home, "dictation.wav")
        heading("1. A spoken sample")
        seconds = speak(SENTENCES, sample, home)
        print(f"flite (voice cmu_us_slt) speaks {len(SENTENCES)} sentences into {sample}")
        print(f"({seconds:.1f} s, 16 kHz mono, a {PAUSE_SECONDS} s pause after each sentence):")
        for sentence in SENTENCES:
            print(f'  "{sentence}"')
        print('The second sentence corrects itself: "no wait" takes "on Monday" back.')

        heading(f"2. nelva dictate {os.path.basename(sample)} --report")
        print("The file plays in real time as the microphone: the hotkey goes down at its start and")
        print("up at its end. pocketsphinx (Debian's US English model) recognises it live; the")
        print("dictation state machine decides each step and the host carries it out. On standard")
        print("error: the pill's phase, the live words as they arrive, then the settled text,")
        print("toasts and where the data went.")
        print(flush=True)
        env = session_environment(home, NELVA_MODELS_DIR=os.path.join(home, "Models"))
        result = subprocess.run(
            [nelva, "dictate", sample, "--report"],
            stdout=subprocess.PIPE,
            env=env,
            check=False,
            timeout=300,
        )
        out = result.stdout.decode("utf-8", "replace").splitlines()
        print(f"\nnelva exited with status {result.returncode} "
              "(0: text inserted, 1: none inserted, 2: bad input)")
        if failures.check("nelva dictate", result.returncode) and not (out and out[0].strip()):
            failures.fail("nelva dictate exited with status 0 but inserted no text")

        heading("3. What was inserted (nelva's standard output, where the text is typed)")
        indented(out[0] if out and result.returncode == 0 else "(nothing)")

        if len(out) >= 2:
            heading("4. The dictation's report (PipelineReport)")
            report = json.loads(out[-1])
            print(f"  heard live:        {report['live']}")
            print(f"  after clean-up:    {report['final']}")
            print(f"  finishing took     {report['finishMs']:.0f} ms after the key went up")
            print("  the whole report, as nelva printed it:")
            indented(json.dumps(report, ensure_ascii=False, indent=2), "    ")

        heading("5. Where the data went")
        data = os.path.join(home, ".local", "share", "Nelva")
        print(f"HOME={home} (temporary, removed at the end of this run)")
        print(f"Everything in {data}:")
        if not show_folder(data):
            print("  nothing was stored")
        return failures.status()


if __name__ == "__main__":
    sys.exit(main())
