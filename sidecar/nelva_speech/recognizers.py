"""The real speech models, each behind a small class (see the interfaces in
backends.py). A class imports its Python packages only when a "load" makes it, and a missing
package or model file makes that "load" fail with a text naming what is missing."""

import os

from .protocol import (SAMPLE_RATE, RequestError, find_model_file, int_field, number_field,
                       require_file, require_folder, require_packages, text_field,
                       text_list_field)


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


def flex_generation_options(model, mode):
    """The generation options that put a checkpoint into one of its modes ("mixed", say), as its
    generation config names them; none without a mode. A mode the checkpoint does not know is an
    error, never silently ignored."""
    if mode is None:
        return {}
    config = getattr(model, "generation_config", None)
    modes = getattr(config, "task_to_id", None) or {}
    if mode not in modes:
        known = ", ".join(sorted(modes)) or "none"
        raise RequestError("the model has no mode %s (its modes: %s)" % (mode, known))
    return {"task": mode}


class TransformersASR:
    """The IndicTranscribe models: speech-to-text checkpoints run by a transformers pipeline. The
    flex model takes a mode ("mixed" for the after-meeting pass), applied to every reading."""

    def __init__(self, folder, dtype, mode, onnx):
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
        self._generate = flex_generation_options(getattr(self._pipe, "model", None), mode)

    def transcribe(self, samples):
        options = {"generate_kwargs": dict(self._generate)} if self._generate else {}
        result = self._pipe({"raw": list(samples), "sampling_rate": SAMPLE_RATE}, **options)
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
