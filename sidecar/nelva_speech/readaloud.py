"""The read-aloud requests: "load" of a voice, "speak" (one text into one piece file),
"speak_begin" (a job of pieces rendered in the background), "speak_poll" and "speak_cancel".

    load {"chatterbox": folder}                 the English voice   -> {"backend": name}
    load {"speak": folder, "snac": folder, "mlx": bool}   the Bangla voice -> {"backend": name}
    speak {"text", "speaker" or "voice", "out"}            writes out, answers when written
    speak_begin {"texts", "speaker" or "voice", "out"}     pieces go to out + "-<index>.f32"
    speak_poll {"budget_ms"}        -> {"done": [{"index", "f32"}, ...], "left": n}
    speak_cancel                    stops the job and removes its unreported pieces

The English voice is the Chatterbox model when its packages (torch, chatterbox) are installed,
else flite; the Bangla voice is espeak-ng, since this sidecar has no runner for its model. The
backend named in the load's answer says which one speaks. A poll without a job answers that
nothing is left. Piece files are created exclusively and readable by their owner only.
"""

import importlib.util
import threading

from . import standin
from .protocol import RequestError, int_field, require_folder, text_field, text_list_field, \
    write_f32
from .voices import ChatterboxVoice, VoiceJob


def _installed(*names):
    for name in names:
        try:
            if importlib.util.find_spec(name) is None:
                return False
        except (ImportError, ValueError):
            return False
    return True


def choose_voice(kind, request):
    """The voice a load asks for: the model when it can run here, else the stand-in."""
    if kind == "chatterbox":
        require_folder(text_field(request, "chatterbox"))
        if _installed("torch", "chatterbox"):
            return ChatterboxVoice(request)
        return standin.english()
    require_folder(text_field(request, "speak"))
    require_folder(text_field(request, "snac"))
    return standin.bangla()


class ReadAloud:
    def __init__(self, backends):
        self.backends = backends
        # Guards the voice and the job; never held while a voice renders.
        self._lock = threading.Lock()
        self.voice = None
        self.job = None

    def _swap_job(self, job):
        with self._lock:
            old, self.job = self.job, job
        if old:
            old.cancel()

    def load(self, kind, request):
        voice = self.backends.voice(kind, request)
        self._swap_job(None)
        with self._lock:
            self.voice = voice
        return {"backend": voice.name}

    def _voice(self):
        with self._lock:
            voice = self.voice
        if voice is None:
            raise RequestError("no voice model is loaded")
        return voice

    @staticmethod
    def _voice_name(request):
        name = request.get("voice", request.get("speaker"))
        if name is not None and not isinstance(name, str):
            raise RequestError('"voice" must be a text')
        return name

    def speak(self, request):
        voice = self._voice()
        out = text_field(request, "out")
        write_f32(out, voice.render(text_field(request, "text"), self._voice_name(request)))
        return {}

    def speak_begin(self, request):
        voice = self._voice()
        texts = text_list_field(request, "texts")
        out = text_field(request, "out")
        name = self._voice_name(request)
        # The sidecar runs one job at a time: the old one stops before the new one renders.
        self._swap_job(None)
        self._swap_job(VoiceJob(voice, texts, name, out))
        return {}

    def speak_poll(self, request):
        budget = int_field(request, "budget_ms", 400)
        with self._lock:
            job = self.job
        if job is None:
            return {"done": [], "left": 0}
        done, left = job.poll(budget)
        return {"done": done, "left": left}

    def speak_cancel(self, request):
        self._swap_job(None)
        return {}

    def close(self):
        self._swap_job(None)
