#!/usr/bin/env python3
"""A short two-speaker English meeting through the command-line host, explained step by step.

flite speaks a conversation in two voices, one WAV file per side of the call (me: cmu_us_slt,
them: cmu_us_rms), each side silent while the other talks. `nelva meeting` imports both tracks,
transcribes them with pocketsphinx, writes notes when a local text model answers (and says why
not otherwise), finishes the meeting and writes a Markdown and a PDF export. Then `nelva read`
reads the meeting's notes aloud (its transcript when there are none) into a WAV file. Everything
goes into a temporary HOME, shown at the end and removed after.
"""
import os
import subprocess
import sys
import tempfile
import wave

from session_output import Failures, heading, session_environment, show_folder

TURNS = [
    ("me", "Let us ship the release on Friday."),
    ("them", "That sounds good. I will tell the team today."),
    ("me", "Please send me the test report by Thursday."),
    ("them", "Sure, I will send it tomorrow morning."),
]
VOICES = {"me": "slt", "them": "rms"}
PAUSE_SECONDS = 0.6


def speak(turns, folder):
    """One file per side: each turn spoken on its side, silence of the same length on the other."""
    pieces = []
    for index, (side, text) in enumerate(turns):
        part = os.path.join(folder, f"turn-{index}.wav")
        subprocess.run(["flite", "-voice", VOICES[side], "-t", text, "-o", part], check=True)
        with wave.open(part) as w:
            if w.getnchannels() != 1 or w.getsampwidth() != 2:
                sys.exit("flite wrote another format than mono 16-bit")
            pieces.append((side, w.getframerate(), w.readframes(w.getnframes())))
    paths = {}
    for side in VOICES:
        rate = next(r for s, r, _ in pieces if s == side)
        frames = b""
        for speaker, speaker_rate, audio in pieces:
            seconds = len(audio) / 2 / speaker_rate + PAUSE_SECONDS
            if speaker == side:
                frames += audio + b"\0\0" * int(rate * PAUSE_SECONDS)
            else:
                frames += b"\0\0" * int(rate * seconds)
        paths[side] = os.path.join(folder, f"{side}.wav")
        with wave.open(paths[side], "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(frames)
    return paths


def main():
    nelva = os.path.abspath(sys.argv[1])
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="nelva-run-") as home:
        heading("1. A recorded call, one file per side")
        tracks = speak(TURNS, home)
        for side, text in TURNS:
            print(f'  {side:>4} (flite voice {VOICES[side]}): "{text}"')
        print(f"  me:   {tracks['me']}\n  them: {tracks['them']}")

        out = os.path.join(home, "exports")
        heading("2. nelva meeting me.wav them.wav --export md --export pdf")
        print("Progress on standard error: the stages, chunk n of m and the time so far.")
        print(flush=True)
        env = session_environment(home, NELVA_MODELS_DIR=os.path.join(home, "Models"))
        result = subprocess.run(
            [nelva, "meeting", tracks["me"], tracks["them"], "--export", "md", "--export", "pdf",
             "--out", out],
            stdout=subprocess.PIPE, env=env, check=False, timeout=600)
        print(f"\nnelva exited with status {result.returncode} "
              "(0: saved and exported, 1: a step failed, 2: bad input)")
        failures.check("nelva meeting", result.returncode)

        heading("3. The transcript lines and where the files are (nelva's standard output)")
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            print("  " + line)

        heading("4. nelva meetings")
        listing = subprocess.run([nelva, "meetings"], stdout=subprocess.PIPE, env=env,
                                 check=False, timeout=60)
        failures.check("nelva meetings", listing.returncode)
        for line in listing.stdout.decode("utf-8", "replace").splitlines():
            print("  " + line.replace("\t", "  |  "))

        heading("5. The Markdown export")
        exported = sorted(os.listdir(out)) if os.path.isdir(out) else []
        for ending in (".md", ".pdf"):
            if result.returncode == 0 and not any(name.endswith(ending) for name in exported):
                failures.fail(f"nelva meeting exited with status 0 but wrote no {ending} export")
        for name in exported:
            path = os.path.join(out, name)
            print(f"  {path} ({os.path.getsize(path)} bytes)")
            if name.endswith(".md"):
                with open(path, encoding="utf-8") as f:
                    for line in f.read().splitlines():
                        print("    " + line)

        heading("6. nelva read --meeting ID --out notes.wav: the notes read aloud")
        meeting_id = ""
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            if line.startswith("meeting: "):
                meeting_id = os.path.basename(line[len("meeting: "):].rstrip("/"))
        if not meeting_id:
            failures.fail("nelva meeting printed no 'meeting: FOLDER' line")
        else:
            print("No voice model is installed, so nelva reads with this computer's own voice")
            print("(flite for English, espeak-ng for Bangla) and says which one it used. On standard")
            print("error: the voice; on standard output: the pieces in reading order.", flush=True)
            wav = os.path.join(home, "notes.wav")
            read = subprocess.run(
                [nelva, "read", "--meeting", meeting_id, "--out", wav],
                stdout=subprocess.PIPE, env=env, check=False, timeout=600)
            for line in read.stdout.decode("utf-8", "replace").splitlines():
                print("  " + line)
            if failures.check("nelva read --meeting", read.returncode):
                if not os.path.exists(wav):
                    failures.fail(f"nelva read exited with status 0 but wrote no {wav}")
                else:
                    with wave.open(wav) as w:
                        print(f"  {wav}: {w.getnframes() / w.getframerate():.1f} s at "
                              f"{w.getframerate()} Hz")

        heading("7. Where the data went")
        data = os.path.join(home, ".local", "share", "Nelva")
        print(f"HOME={home} (temporary, removed at the end of this run)")
        print(f"The files in {data}, by size:")
        if not show_folder(data, contents=False):
            print("  nothing was stored")
        return failures.status()


if __name__ == "__main__":
    sys.exit(main())
