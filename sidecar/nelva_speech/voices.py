"""The read-aloud voices and the background jobs that render a list of texts into piece files."""

import os
import threading
import time

from .protocol import (VOICE_SAMPLE_RATE, log, remove_quietly, require_folder, require_packages,
                       text_field, write_f32)


class ChatterboxVoice:
    name = "chatterbox"

    def __init__(self, request):
        folder = require_folder(text_field(request, "chatterbox"))
        torch, _ = require_packages("torch", "chatterbox")
        device = "cuda" if torch.cuda.is_available() else "cpu"
        try:
            from chatterbox.tts_turbo import ChatterboxTurboTTS as Model
        except ImportError:
            from chatterbox.tts import ChatterboxTTS as Model
        self._model = Model.from_local(folder, device)
        self._rate = int(getattr(self._model, "sr", VOICE_SAMPLE_RATE))

    def render(self, text, voice):
        prompt = None
        if voice and os.path.isdir(voice):
            for name in sorted(os.listdir(voice)):
                if name.lower().endswith((".wav", ".flac")):
                    prompt = os.path.join(voice, name)
                    break
        wav = self._model.generate(text, audio_prompt_path=prompt)
        samples = [float(v) for v in wav.reshape(-1).tolist()]
        return resample(samples, self._rate, VOICE_SAMPLE_RATE)


def resample(samples, source_rate, target_rate):
    """Linear resampling; the voices' own rates are close to the pieces' 24 kHz."""
    if source_rate == target_rate or not samples:
        return samples
    count = int(len(samples) * target_rate / source_rate)
    step = source_rate / target_rate
    out = []
    for i in range(count):
        position = i * step
        left = int(position)
        right = min(left + 1, len(samples) - 1)
        fraction = position - left
        out.append(samples[left] * (1 - fraction) + samples[right] * fraction)
    return out


class VoiceJob:
    """Renders a list of texts in the background, one piece file per text."""

    def __init__(self, voice, texts, voice_name, out):
        self._voice = voice
        self._texts = texts
        self._voice_name = voice_name
        self._out = out
        self._lock = threading.Condition()
        self._done = []
        self._left = len(texts)
        self._cancelled = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        for index, text in enumerate(self._texts):
            with self._lock:
                if self._cancelled:
                    return
            path = "%s-%d.f32" % (self._out, index)
            try:
                write_f32(path, self._voice.render(text, self._voice_name))
                piece = {"index": index, "f32": path}
            except Exception as error:  # a piece that fails is skipped, the job goes on
                log("piece %d failed: %s" % (index, error))
                piece = None
            with self._lock:
                if self._cancelled:
                    if piece:
                        remove_quietly(path)
                    return
                if piece:
                    self._done.append(piece)
                self._left -= 1
                self._lock.notify_all()

    def poll(self, budget_ms):
        deadline = time.monotonic() + max(0, budget_ms) / 1000.0
        with self._lock:
            while not self._done and self._left > 0 and not self._cancelled:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                self._lock.wait(remaining)
            done, self._done = self._done, []
            left = 0 if self._cancelled else self._left
        return done, left

    def cancel(self):
        with self._lock:
            self._cancelled = True
            leftovers, self._done = self._done, []
            self._lock.notify_all()
        for piece in leftovers:
            remove_quietly(piece["f32"])
