"""The stand-in voices: Debian's own speech synthesisers, which speak when a read-aloud model's
Python packages are missing (or, for the Bangla voice, when no runner for its model exists), so
that reading aloud still works. flite (the cmu_us_slt voice) speaks English and espeak-ng
Bangla; their WAV output is resampled to the pieces' 24 kHz. They do not imitate the named
voices: every named voice sounds the same."""

import os
import shutil
import subprocess
import tempfile
import wave
import array
import sys

from .protocol import VOICE_SAMPLE_RATE, RequestError
from .voices import resample

# One render of one piece; a synthesiser that takes longer has hung.
RENDER_SECONDS = 120


def read_wav(path):
    """The first channel of a 16-bit PCM WAV file as floats in [-1, 1], and its sample rate."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise RequestError("the stand-in voice wrote %d-byte samples" % w.getsampwidth())
        channels = w.getnchannels()
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    data = array.array("h")
    data.frombytes(raw[: len(raw) - len(raw) % 2])
    if sys.byteorder != "little":
        data.byteswap()
    return [v / 32768.0 for v in data[::channels]], rate


class CommandVoice:
    """A synthesiser program that reads a text file and writes a WAV file."""

    def __init__(self, name, program, arguments):
        path = shutil.which(program) or shutil.which(program, path="/usr/bin")
        if path is None:
            raise RequestError("missing the stand-in voice %s (Debian package %s)"
                               % (program, program))
        self.name = name
        self._program = path
        self._arguments = arguments  # (text path, wav path) -> arguments after the program

    def render(self, text, voice):
        with tempfile.TemporaryDirectory(prefix="nelva-voice-") as folder:
            text_path = os.path.join(folder, "text.txt")
            wav_path = os.path.join(folder, "piece.wav")
            with open(text_path, "w", encoding="utf-8") as f:
                f.write(text)
            try:
                done = subprocess.run([self._program] + self._arguments(text_path, wav_path),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=RENDER_SECONDS)
            except subprocess.TimeoutExpired:
                raise RequestError("%s took longer than %d s" % (self.name, RENDER_SECONDS))
            if done.returncode != 0 or not os.path.exists(wav_path):
                raise RequestError("%s failed: %s" % (
                    self.name, done.stderr.decode("utf-8", "replace").strip() or done.returncode))
            samples, rate = read_wav(wav_path)
        return resample(samples, rate, VOICE_SAMPLE_RATE)


def english():
    return CommandVoice("flite", "flite",
                        lambda text, wav: ["-voice", "slt", "-f", text, "-o", wav])


def bangla():
    return CommandVoice("espeak-ng", "espeak-ng",
                        lambda text, wav: ["-v", "bn", "-f", text, "-w", wav])
