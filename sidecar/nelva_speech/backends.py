"""The model backends a sidecar makes on "load".

BatchRecognizer:  transcribe(samples) -> text
StreamRecognizer: open_stream() -> Stream, long_pass(samples) -> (tokens, times)
  Stream:         accept(samples), text() -> current reading, finish() -> final reading
WhisperModel:     language(samples) -> tag, english(samples, prompt or None) -> text
SpeakerModels:    diarize(samples, threshold, num_speakers or -1)
                      -> ([[start, end, speaker], ...], {speaker: [floats]})
                  embed(samples) -> [floats]
Voice:            name (text, the backend a load reports),
                  render(text, voice) -> samples at 24 kHz

A Backends object makes them: zipformer(request), batch(kind, request), whisper(request),
speakers(request), voice(kind, request). Each may raise RequestError.
"""

from .protocol import RequestError, require_folder, text_field
from .readaloud import choose_voice
from .recognizers import (RemoteCodeConformer, SherpaCTCRecognizer, SherpaWhisper, TransformersASR,
                          ZipformerRecognizer)
from .speakers import SherpaSpeakers


class Backends:
    """The real model backends."""

    def zipformer(self, request):
        return ZipformerRecognizer(request)

    def batch(self, kind, request):
        if kind == "indic":
            return SherpaCTCRecognizer(require_folder(text_field(request, "indic")))
        if kind == "indic600":
            decoding = text_field(request, "decoding", required=False) or "rnnt"
            return RemoteCodeConformer(require_folder(text_field(request, "indic600")), decoding)
        if kind == "core":
            return TransformersASR(require_folder(text_field(request, "core")),
                                   text_field(request, "dtype", required=False) or "fp32",
                                   text_field(request, "mode", required=False), onnx=False)
        if kind == "core_int4":
            return TransformersASR(require_folder(text_field(request, "core_int4")), "fp32",
                                   text_field(request, "mode", required=False), onnx=True)
        raise RequestError("unknown model kind " + kind)

    def whisper(self, request):
        return SherpaWhisper(request)

    def speakers(self, request):
        return SherpaSpeakers(request)

    def voice(self, kind, request):
        return choose_voice(kind, request)
