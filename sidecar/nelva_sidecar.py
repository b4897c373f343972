#!/usr/bin/env python3
"""The speech sidecar: runs the heavy speech, speaker and voice models for the core library.

Protocol: one JSON object per line on standard input, {"id": N, "op": "...", ...fields}; one
reply line per request on standard output, carrying the same "id", written whole and flushed at
once: {"id": N, "ok": true, ...results} or {"id": N, "ok": false, "error": "text"}. A line that
is not a JSON object with an integer "id" cannot be answered; it is logged to standard error and
skipped. Nothing here ends the process but the end of standard input.

Audio arrives as "pcm" (Base64 of little-endian 32-bit floats, 16 kHz mono) or as "f32" (the
path of a raw file of the same floats). Voices write their pieces as raw 32-bit float files at
24 kHz.

The models sit behind small backend classes (see Backends); each real backend imports its Python
packages only when a "load" asks for it, and a missing package or model file makes that "load"
fail with a text naming what is missing.
"""

import array
import base64
import binascii
import importlib
import importlib.util
import json
import os
import sys
import threading
import time
import traceback

SAMPLE_RATE = 16000
VOICE_SAMPLE_RATE = 24000


class RequestError(Exception):
    """A failure that goes back to the caller as the reply's "error" text."""


def log(message):
    if "NELVA_SIDECAR_LOG" in os.environ or "NELVA_DEBUG" in os.environ:
        print("nelva_sidecar: " + message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Audio

def _little_endian(samples):
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def decode_pcm(text):
    """The samples of a "pcm" field."""
    if not isinstance(text, str):
        raise RequestError('"pcm" must be a text')
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise RequestError('"pcm" is not Base64')
    if len(raw) % 4:
        raise RequestError('"pcm" does not hold whole 32-bit samples')
    samples = array.array("f")
    samples.frombytes(raw)
    return _little_endian(samples)


def read_f32(path):
    """The samples of an "f32" file."""
    if not isinstance(path, str) or not path:
        raise RequestError('"f32" must be a file path')
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as error:
        raise RequestError("cannot read %s: %s" % (path, error.strerror or error))
    raw = raw[: len(raw) - len(raw) % 4]
    samples = array.array("f")
    samples.frombytes(raw)
    return _little_endian(samples)


def write_f32(path, samples):
    """Writes samples (any sequence of numbers) as a raw little-endian 32-bit float file."""
    data = array.array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    # Exclusive and private: the folder is the caller's, the file must not exist yet.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data.tobytes())


def audio_of(request):
    if "pcm" in request:
        return decode_pcm(request["pcm"])
    if "f32" in request:
        return read_f32(request["f32"])
    raise RequestError('the request carries no audio ("pcm" or "f32")')


# ---------------------------------------------------------------------------------------------
# Fields

def text_field(request, key, required=True):
    value = request.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise RequestError('"%s" must be a text' % key)
    return value


def int_field(request, key, default=None):
    value = request.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int):
        raise RequestError('"%s" must be an integer' % key)
    return value


def number_field(request, key, default=None):
    value = request.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise RequestError('"%s" must be a number' % key)
    return float(value)


def text_list_field(request, key):
    value = request.get(key, [])
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise RequestError('"%s" must be a list of texts' % key)
    return value


# ---------------------------------------------------------------------------------------------
# What a "load" needs

def _installed(name):
    try:
        return importlib.util.find_spec(name) is not None
    except (ImportError, ValueError):  # a dotted name whose parent package is missing
        return False


def require_packages(*names):
    missing = [n for n in names if not _installed(n)]
    if missing:
        raise RequestError("missing Python package%s: %s"
                           % ("s" if len(missing) > 1 else "", ", ".join(missing)))
    return [importlib.import_module(n) for n in names]


def require_folder(folder):
    if not isinstance(folder, str) or not os.path.isdir(folder):
        raise RequestError("missing model folder %s" % folder)
    return folder


def find_model_file(folder, *endings):
    """The first file of the folder whose name ends with one of the endings (in that order)."""
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        names = []
    for ending in endings:
        for name in names:
            if name.endswith(ending):
                return os.path.join(folder, name)
    raise RequestError("missing model file %s in %s" % (" or ".join(endings), folder))


def require_file(path):
    if not os.path.exists(path):
        raise RequestError("missing model file %s" % path)
    return path


# ---------------------------------------------------------------------------------------------
# Backend interfaces
#
# BatchRecognizer:  transcribe(samples) -> text
# StreamRecognizer: open_stream(hotwords) -> Stream, long_pass(samples) -> (tokens, times)
#   Stream:         accept(samples), text() -> current reading, finish() -> final reading
# WhisperModel:     language(samples) -> tag, english(samples, prompt or None) -> text
# SpeakerModels:    diarize(samples, threshold, num_speakers or -1)
#                       -> ([[start, end, speaker], ...], {speaker: [floats]})
#                   embed(samples) -> [floats]
# Voice:            name (text), render(text, voice) -> samples at 24 kHz
#
# A Backends object makes them: zipformer(request), batch(kind, request), whisper(request),
# speakers(request), voice(kind, request). Each may raise RequestError.


class SherpaStream:
    def __init__(self, recognizer, stream, sherpa_onnx):
        self._recognizer = recognizer
        self._stream = stream

    def _decode(self):
        while self._recognizer.is_ready(self._stream):
            self._recognizer.decode_stream(self._stream)

    def accept(self, samples):
        self._stream.accept_waveform(SAMPLE_RATE, samples)
        self._decode()

    def text(self):
        result = self._recognizer.get_result(self._stream)
        return (result if isinstance(result, str) else getattr(result, "text", "")).strip()

    def finish(self):
        # Trailing silence lets the model emit the last tokens before the input ends.
        self._stream.accept_waveform(SAMPLE_RATE, [0.0] * (SAMPLE_RATE // 2))
        self._stream.input_finished()
        self._decode()
        return self.text()


class ZipformerRecognizer:
    def __init__(self, request):
        folder = require_folder(text_field(request, "zipformer"))
        (sherpa_onnx,) = require_packages("sherpa_onnx")
        self._sherpa = sherpa_onnx
        hotwords = text_list_field(request, "hotwords")
        hotwords_file = text_field(request, "hotwords_file", required=False)
        # The user's hotwords and the shipped list go into one file the decoder reads.
        lines = list(hotwords)
        if hotwords_file:
            try:
                with open(hotwords_file, encoding="utf-8") as f:
                    lines += [line.strip() for line in f if line.strip()]
            except OSError as error:
                raise RequestError("cannot read %s: %s" % (hotwords_file, error.strerror))
        self._hotwords_path = None
        options = {}
        if lines:
            import tempfile
            fd, self._hotwords_path = tempfile.mkstemp(prefix="nelva-hotwords-", suffix=".txt")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            options = {"hotwords_file": self._hotwords_path,
                       "hotwords_score": number_field(request, "hotwords_score", 1.0)}
        self._recognizer = sherpa_onnx.OnlineRecognizer.from_transducer(
            tokens=find_model_file(folder, "tokens.txt"),
            encoder=find_model_file(folder, "encoder.int8.onnx", "encoder.onnx"),
            decoder=find_model_file(folder, "decoder.int8.onnx", "decoder.onnx"),
            joiner=find_model_file(folder, "joiner.int8.onnx", "joiner.onnx"),
            num_threads=int(os.environ.get("OMP_NUM_THREADS", "2") or 2),
            sample_rate=SAMPLE_RATE,
            feature_dim=80,
            decoding_method="modified_beam_search",
            max_active_paths=max(1, int_field(request, "beam", 4)),
            **options)

    def open_stream(self):
        return SherpaStream(self._recognizer, self._recognizer.create_stream(), self._sherpa)

    def long_pass(self, samples):
        stream = self._recognizer.create_stream()
        stream.accept_waveform(SAMPLE_RATE, samples)
        stream.accept_waveform(SAMPLE_RATE, [0.0] * (SAMPLE_RATE // 2))
        stream.input_finished()
        while self._recognizer.is_ready(stream):
            self._recognizer.decode_stream(stream)
        result = self._recognizer.get_result_all(stream)
        return list(result.tokens), [float(t) for t in result.timestamps]


class SherpaCTCRecognizer:
    """IndicConformer 120M, an NeMo CTC model exported to ONNX."""

    def __init__(self, folder):
        (sherpa_onnx,) = require_packages("sherpa_onnx")
        self._recognizer = sherpa_onnx.OfflineRecognizer.from_nemo_ctc(
            model=find_model_file(folder, "model.int8.onnx", "model.onnx"),
            tokens=find_model_file(folder, "tokens.txt"),
            num_threads=int(os.environ.get("OMP_NUM_THREADS", "2") or 2))

    def transcribe(self, samples):
        stream = self._recognizer.create_stream()
        stream.accept_waveform(SAMPLE_RATE, samples)
        self._recognizer.decode_stream(stream)
        return stream.result.text.strip()


class RemoteCodeConformer:
    """IndicConformer 600M, whose folder ships its own model code and ONNX assets."""

    def __init__(self, folder, decoding):
        require_file(os.path.join(folder, "assets", "encoder.onnx"))
        torch, transformers = require_packages("torch", "transformers")
        require_packages("onnxruntime")
        self._torch = torch
        self._decoding = decoding
        self._model = transformers.AutoModel.from_pretrained(
            folder, trust_remote_code=True, local_files_only=True)

    def transcribe(self, samples):
        wav = self._torch.tensor(list(samples), dtype=self._torch.float32).unsqueeze(0)
        return str(self._model(wav, "bn", self._decoding)).strip()


class TransformersASR:
    """The IndicTranscribe models: speech-to-text checkpoints run by a transformers pipeline."""

    def __init__(self, folder, dtype, mode, onnx):
        self._mode = mode
        if onnx:
            require_file(os.path.join(folder, "onnx", "encoder.onnx.data"))
            transformers, optimum_ort = require_packages("transformers", "optimum.onnxruntime")
            model = optimum_ort.ORTModelForSpeechSeq2Seq.from_pretrained(
                folder, subfolder="onnx", local_files_only=True)
            processor = transformers.AutoProcessor.from_pretrained(folder, local_files_only=True)
            self._pipe = transformers.pipeline(
                "automatic-speech-recognition", model=model,
                tokenizer=processor.tokenizer, feature_extractor=processor.feature_extractor)
        else:
            require_file(os.path.join(folder, "model.safetensors"))
            torch, transformers = require_packages("torch", "transformers")
            torch_dtype = torch.float16 if dtype == "fp16" else torch.float32
            device = "cuda" if torch.cuda.is_available() else "cpu"
            if device == "cpu":
                torch_dtype = torch.float32
            self._pipe = transformers.pipeline(
                "automatic-speech-recognition", model=folder, torch_dtype=torch_dtype,
                device=device, model_kwargs={"local_files_only": True})

    def transcribe(self, samples):
        result = self._pipe({"raw": list(samples), "sampling_rate": SAMPLE_RATE})
        return str(result.get("text", "") if isinstance(result, dict) else result).strip()


class SherpaWhisper:
    def __init__(self, request):
        folder = require_folder(text_field(request, "whisper"))
        (sherpa_onnx,) = require_packages("sherpa_onnx")
        threads = max(1, int_field(request, "threads", 4))
        encoder = find_model_file(folder, "encoder.int8.onnx", "encoder.onnx")
        decoder = find_model_file(folder, "decoder.int8.onnx", "decoder.onnx")
        self._english = sherpa_onnx.OfflineRecognizer.from_whisper(
            encoder=encoder, decoder=decoder, tokens=find_model_file(folder, "tokens.txt"),
            language="en", task="transcribe", num_threads=threads)
        config = sherpa_onnx.SpokenLanguageIdentificationConfig(
            whisper=sherpa_onnx.SpokenLanguageIdentificationWhisperConfig(
                encoder=encoder, decoder=decoder),
            num_threads=threads)
        self._identify = sherpa_onnx.SpokenLanguageIdentification(config)

    def language(self, samples):
        stream = self._identify.create_stream()
        stream.accept_waveform(SAMPLE_RATE, samples)
        return self._identify.compute(stream)

    def english(self, samples, prompt):
        # The ONNX Whisper decoder takes no initial prompt; the prompt only steers callers that
        # run the full model.
        stream = self._english.create_stream()
        stream.accept_waveform(SAMPLE_RATE, samples)
        self._english.decode_stream(stream)
        return stream.result.text.strip()


class SherpaSpeakers:
    def __init__(self, request):
        options = request.get("speakers")
        if not isinstance(options, dict):
            raise RequestError('"speakers" must be an object')
        segmentation = require_file(text_field(options, "segmentation"))
        embedding = require_file(text_field(options, "embedding"))
        threads = max(1, int_field(options, "threads", 1))
        (sherpa_onnx,) = require_packages("sherpa_onnx")
        self._sherpa = sherpa_onnx
        self._segmentation = sherpa_onnx.OfflineSpeakerSegmentationModelConfig(
            pyannote=sherpa_onnx.OfflineSpeakerSegmentationPyannoteModelConfig(model=segmentation),
            num_threads=threads)
        self._embedding_config = sherpa_onnx.SpeakerEmbeddingExtractorConfig(
            model=embedding, num_threads=threads)
        self._extractor = sherpa_onnx.SpeakerEmbeddingExtractor(self._embedding_config)

    def _vector(self, samples):
        stream = self._extractor.create_stream()
        stream.accept_waveform(SAMPLE_RATE, samples)
        stream.input_finished()
        return [float(v) for v in self._extractor.compute(stream)]

    def diarize(self, samples, threshold, num_speakers):
        sherpa = self._sherpa
        config = sherpa.OfflineSpeakerDiarizationConfig(
            segmentation=self._segmentation,
            embedding=self._embedding_config,
            clustering=sherpa.FastClusteringConfig(num_clusters=num_speakers, threshold=threshold),
            min_duration_on=0.3, min_duration_off=0.5)
        result = sherpa.OfflineSpeakerDiarization(config).process(samples).sort_by_start_time()
        segments = [[float(r.start), float(r.end), int(r.speaker)] for r in result]
        embeddings = {}
        for speaker in sorted({s[2] for s in segments}):
            voice = array.array("f")
            for start, end, who in segments:
                if who == speaker:
                    voice.extend(samples[int(start * SAMPLE_RATE):int(end * SAMPLE_RATE)])
            if len(voice) >= SAMPLE_RATE // 2:
                embeddings[speaker] = self._vector(voice)
        return segments, embeddings

    def embed(self, samples):
        return self._vector(samples)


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
        if kind == "chatterbox":
            return ChatterboxVoice(request)
        # The Bangla voice (text to SNAC codes, decoded at 24 kHz) has no runner in this build.
        require_folder(text_field(request, "speak"))
        require_folder(text_field(request, "snac"))
        raise RequestError("the Bangla voice model cannot run in this sidecar build")


# ---------------------------------------------------------------------------------------------
# Voice jobs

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
                        _remove(path)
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
            _remove(piece["f32"])


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


# ---------------------------------------------------------------------------------------------
# The request loop

class Sidecar:
    def __init__(self, backends=None):
        self.backends = backends if backends is not None else Backends()
        self.streamer = None
        self.stream = None
        self.live = {}
        self.batch = {}
        self.whisper = None
        self.speakers = None
        self.voice = None
        self.job = None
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
            "speak": self.speak, "speak_begin": self.speak_begin,
            "speak_poll": self.speak_poll, "speak_cancel": self.speak_cancel,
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

    def handle_line(self, line):
        """The reply line for one request line, or None when the line cannot be answered."""
        try:
            request = json.loads(line)
        except ValueError:
            log("skipped a line that is not JSON")
            return None
        request_id = request.get("id") if isinstance(request, dict) else None
        if isinstance(request_id, bool) or not isinstance(request_id, int):
            log("skipped a line without an integer id")
            return None
        reply = self.handle(request)
        try:
            return json.dumps(reply, ensure_ascii=False, allow_nan=False,
                              separators=(",", ":")) + "\n"
        except ValueError as error:  # a result that JSON cannot carry (NaN, say)
            return json.dumps({"id": request_id, "ok": False,
                               "error": "unencodable result: %s" % error}) + "\n"

    def serve(self, stdin, stdout):
        """Answers request lines from the binary stream stdin on the binary stream stdout until
        the input ends."""
        for raw in stdin:
            line = raw.decode("utf-8", "replace")
            if not line.strip():
                continue
            reply = self.handle_line(line)
            if reply is not None:
                stdout.write(reply.encode("utf-8"))
                stdout.flush()
        self.close()

    def close(self):
        if self.job:
            self.job.cancel()

    # -- load

    def load(self, request):
        if "zipformer" in request:
            self.streamer = self.backends.zipformer(request)
            self.stream = None
            self.live = {}
            return {}
        for kind in ("indic600", "indic", "core_int4", "core"):
            if kind in request:
                slot = "indic" if kind.startswith("indic") else "core"
                self.batch[slot] = self.backends.batch(kind, request)
                return {}
        if "whisper" in request:
            self.whisper = self.backends.whisper(request)
            return {}
        if "speakers" in request:
            self.speakers = self.backends.speakers(request)
            return {}
        for kind in ("chatterbox", "speak"):
            if kind in request:
                if self.job:
                    self.job.cancel()
                    self.job = None
                self.voice = self.backends.voice(kind, request)
                return {"backend": self.voice.name}
        raise RequestError("load names no model")

    def _need(self, model, what):
        if model is None:
            raise RequestError("no %s model is loaded" % what)
        return model

    # -- batch recognisers

    def recognise(self, slot, request):
        model = self._need(self.batch.get(slot), slot)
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
        del self.live[key]
        return {"text": text}

    def lend(self, request):
        self.live = {}
        return {}

    # -- speakers

    def diarize(self, request):
        model = self._need(self.speakers, "speaker")
        threshold = number_field(request, "threshold", 0.5)
        count = int_field(request, "num_speakers", -1)
        segments, embeddings = model.diarize(read_f32(request.get("f32")), threshold, count)
        return {"segments": [[float(s), float(e), int(k)] for s, e, k in segments],
                "embeddings": {str(k): [float(v) for v in vector]
                               for k, vector in embeddings.items()}}

    def embed(self, request):
        model = self._need(self.speakers, "speaker")
        return {"embedding": [float(v) for v in model.embed(read_f32(request.get("f32")))]}

    # -- voices

    def _voice_name(self, request):
        name = request.get("voice", request.get("speaker"))
        if name is not None and not isinstance(name, str):
            raise RequestError('"voice" must be a text')
        return name

    def speak(self, request):
        voice = self._need(self.voice, "voice")
        out = text_field(request, "out")
        write_f32(out, voice.render(text_field(request, "text"), self._voice_name(request)))
        return {}

    def speak_begin(self, request):
        voice = self._need(self.voice, "voice")
        texts = text_list_field(request, "texts")
        out = text_field(request, "out")
        if self.job:
            self.job.cancel()
        self.job = VoiceJob(voice, texts, self._voice_name(request), out)
        return {}

    def speak_poll(self, request):
        if self.job is None:
            return {"done": [], "left": 0}
        done, left = self.job.poll(int_field(request, "budget_ms", 400))
        return {"done": done, "left": left}

    def speak_cancel(self, request):
        if self.job:
            self.job.cancel()
            self.job = None
        return {}


def main():
    Sidecar().serve(sys.stdin.buffer, sys.stdout.buffer)


if __name__ == "__main__":
    main()
