"""The request loop: one JSON request per line in, one reply line per request out.

Protocol: {"id": N, "op": "...", ...fields} on standard input; {"id": N, "ok": true, ...results}
or {"id": N, "ok": false, "error": "text"} on standard output, each reply written whole and
flushed at once. A line that is not a JSON object with an integer "id" cannot be answered; it is
logged and skipped. Nothing here ends the process but the end of standard input, after which the
requests already read are answered before it ends.

Requests of different streams are answered side by side (see lanes.py): the dictation stream,
each live-caption key, the long pass, each batch recogniser, Whisper, the speaker models and the
voice; each stream's own requests keep their order. A "load" waits for the requests of the model
it replaces and holds back those after it.
"""

import json
import threading
import traceback

from . import speakers
from .backends import Backends
from .lanes import Lanes
from .protocol import RequestError, audio_of, log, read_f32, text_field
from .readaloud import ReadAloud

# The lanes of each op; "laudio", "lcut" and "load" are worked out from their fields.
LANES = {
    "indic": ("indic",), "core": ("core",),
    "wlang": ("whisper",), "wen": ("whisper",),
    "start": ("dictation",), "audio": ("dictation",), "cut": ("dictation",),
    "finish": ("dictation",), "cancel": ("dictation",),
    "longpass": ("longpass",),
    "lend": ("live:*",),
    "diarize": ("speakers",), "embed": ("speakers",),
    "speak": ("voice",), "speak_begin": ("voice",), "speak_poll": ("voice",),
    "speak_cancel": ("voice",),
}

# What each model of a "load" serves, and so which lanes a load of it waits for and holds back.
LOAD_LANES = [
    ("zipformer", ("dictation", "longpass", "live:*")),
    ("indic600", ("indic",)), ("indic", ("indic",)),
    ("core_int4", ("core",)), ("core", ("core",)),
    ("whisper", ("whisper",)), ("speakers", ("speakers",)),
    ("chatterbox", ("voice",)), ("speak", ("voice",)),
]


def lanes_of(request):
    """The lanes a request runs in; "*" (all of them) for what names no known stream."""
    op = request.get("op")
    if op in ("laudio", "lcut"):
        key = request.get("key")
        return ("live:" + key,) if isinstance(key, str) else ("live:*",)
    if op == "load":
        for field, lanes in LOAD_LANES:
            if field in request:
                return lanes
        return ("*",)
    return LANES.get(op, ("*",))


class Sidecar:
    def __init__(self, backends=None):
        self.backends = backends if backends is not None else Backends()
        # Guards the model slots and stream tables below, which requests of different lanes
        # read and change at once; never held while a model works.
        self._state = threading.Lock()
        self.streamer = None
        self.stream = None
        self.live = {}
        self.batch = {}
        self.whisper = None
        self.speakers = None
        self.read_aloud = ReadAloud(self.backends)
        self.ops = {
            "load": self.load,
            "indic": lambda r: self.recognise("indic", r),
            "core": lambda r: self.recognise("core", r),
            "wlang": self.wlang, "wen": self.wen,
            "start": self.start, "audio": self.audio, "cut": self.cut,
            "finish": self.finish, "cancel": self.cancel,
            "longpass": self.longpass,
            "laudio": self.laudio, "lcut": self.lcut, "lend": self.lend,
            "diarize": self.diarize, "embed": self.embed,
            "speak": self.read_aloud.speak, "speak_begin": self.read_aloud.speak_begin,
            "speak_poll": self.read_aloud.speak_poll,
            "speak_cancel": self.read_aloud.speak_cancel,
        }

    # One request in, one reply object out (never raises).
    def handle(self, request):
        request_id = request.get("id")
        op = request.get("op")
        try:
            if not isinstance(op, str):
                raise RequestError('"op" must be a text')
            handler = self.ops.get(op)
            if handler is None:
                raise RequestError("unknown op " + op)
            reply = handler(request) or {}
            reply.update({"id": request_id, "ok": True})
            return reply
        except RequestError as error:
            return {"id": request_id, "ok": False, "error": str(error)}
        except Exception as error:  # a model failure answers this request; the loop goes on
            log(traceback.format_exc())
            return {"id": request_id, "ok": False,
                    "error": "%s: %s" % (type(error).__name__, error)}

    @staticmethod
    def parse(line):
        """The request of a line, or None when the line cannot be answered."""
        try:
            request = json.loads(line)
        except ValueError:
            log("skipped a line that is not JSON")
            return None
        request_id = request.get("id") if isinstance(request, dict) else None
        if isinstance(request_id, bool) or not isinstance(request_id, int):
            log("skipped a line without an integer id")
            return None
        return request

    def answer(self, request):
        """The reply line of a request."""
        reply = self.handle(request)
        try:
            return json.dumps(reply, ensure_ascii=False, allow_nan=False,
                              separators=(",", ":")) + "\n"
        except ValueError as error:  # a result that JSON cannot carry (NaN, say)
            return json.dumps({"id": request["id"], "ok": False,
                               "error": "unencodable result: %s" % error}) + "\n"

    def handle_line(self, line):
        """The reply line for one request line, or None when the line cannot be answered."""
        request = self.parse(line)
        return None if request is None else self.answer(request)

    def serve(self, stdin, stdout, lanes=None):
        """Answers request lines from the binary stream stdin on the binary stream stdout until
        the input ends, requests of different streams side by side."""
        lanes = lanes if lanes is not None else Lanes()
        writing = threading.Lock()

        def reply_to(request):
            line = self.answer(request)
            with writing:
                stdout.write(line.encode("utf-8"))
                stdout.flush()

        for raw in stdin:
            line = raw.decode("utf-8", "replace")
            if not line.strip():
                continue
            request = self.parse(line)
            if request is not None:
                lanes.submit(lanes_of(request), lambda request=request: reply_to(request))
        lanes.drain()
        self.close()

    def close(self):
        self.read_aloud.close()

    # -- load

    def load(self, request):
        if "zipformer" in request:
            streamer = self.backends.zipformer(request)
            with self._state:
                self.streamer = streamer
                self.stream = None
                self.live = {}
            return {}
        for kind in ("indic600", "indic", "core_int4", "core"):
            if kind in request:
                slot = "indic" if kind.startswith("indic") else "core"
                model = self.backends.batch(kind, request)
                with self._state:
                    self.batch[slot] = model
                return {}
        if "whisper" in request:
            self.whisper = self.backends.whisper(request)
            return {}
        if "speakers" in request:
            self.speakers = self.backends.speakers(request)
            return {}
        for kind in ("chatterbox", "speak"):
            if kind in request:
                return self.read_aloud.load(kind, request)
        raise RequestError("load names no model")

    def _need(self, model, what):
        if model is None:
            raise RequestError("no %s model is loaded" % what)
        return model

    # -- batch recognisers

    def recognise(self, slot, request):
        with self._state:
            model = self.batch.get(slot)
        model = self._need(model, slot)
        return {"text": model.transcribe(audio_of(request))}

    def wlang(self, request):
        return {"lang": self._need(self.whisper, "Whisper").language(audio_of(request))}

    def wen(self, request):
        model = self._need(self.whisper, "Whisper")
        prompt = text_field(request, "prompt", required=False)
        return {"text": model.english(audio_of(request), prompt)}

    # -- the recognition stream of dictation

    def start(self, request):
        self.stream = self._need(self.streamer, "Zipformer").open_stream()
        return {}

    def _open_stream(self):
        if self.stream is None:
            raise RequestError("no recognition stream is open")
        return self.stream

    def audio(self, request):
        stream = self._open_stream()
        stream.accept(audio_of(request))
        return {"text": stream.text()}

    def cut(self, request):
        text = self._open_stream().finish()
        self.stream = self.streamer.open_stream()
        return {"text": text}

    def finish(self, request):
        text = self._open_stream().finish()
        self.stream = None
        return {"text": text}

    def cancel(self, request):
        self.stream = None
        return {}

    def longpass(self, request):
        model = self._need(self.streamer, "Zipformer")
        tokens, times = model.long_pass(read_f32(request.get("f32")))
        return {"tokens": list(tokens), "times": list(times)}

    # -- live caption streams, one per key

    def _live(self, request):
        key = text_field(request, "key")
        model = self._need(self.streamer, "Zipformer")
        with self._state:
            if key not in self.live:
                self.live[key] = model.open_stream()
            return key, self.live[key]

    def laudio(self, request):
        _, stream = self._live(request)
        stream.accept(audio_of(request))
        return {"text": stream.text()}

    def lcut(self, request):
        key, stream = self._live(request)
        text = stream.finish()
        with self._state:
            self.live.pop(key, None)
        return {"text": text}

    def lend(self, request):
        with self._state:
            self.live = {}
        return {}

    # -- speakers

    def diarize(self, request):
        return speakers.diarize_reply(self._need(self.speakers, "speaker"), request)

    def embed(self, request):
        return speakers.embed_reply(self._need(self.speakers, "speaker"), request)
