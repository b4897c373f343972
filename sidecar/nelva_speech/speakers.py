"""The speaker models of meeting diarization: who spoke when in one block of audio, and the
embedding of one voice. Both run sherpa-onnx: a pyannote segmentation model and a speaker
embedding model, loaded together.

  "load"    {"speakers": {"segmentation": path, "embedding": path, "threads": n}}
  "diarize" {"f32", "threshold", "num_speakers" (-1: left to the model)}
            -> {"segments": [[start, end, speaker], ...], "embeddings": {"<speaker>": [floats]}}
  "embed"   {"f32"} -> {"embedding": [floats]}

Times are seconds from the block's first sample; speaker numbers mean something only inside one
block. A speaker gets an embedding only when the block holds at least half a second of them.
"""

import array
import threading

from .protocol import (SAMPLE_RATE, RequestError, int_field, number_field, read_f32,
                       require_file, require_packages, text_field)

# Less of one voice than this gives no embedding worth comparing.
SHORTEST_VOICE = SAMPLE_RATE // 2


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
        # One diarizer per clustering setting: building one loads both models again.
        self._diarizers = {}
        self._diarizers_lock = threading.Lock()

    def _vector(self, samples):
        stream = self._extractor.create_stream()
        stream.accept_waveform(SAMPLE_RATE, samples)
        stream.input_finished()
        return [float(v) for v in self._extractor.compute(stream)]

    def _diarizer(self, threshold, num_speakers):
        key = (threshold, num_speakers)
        with self._diarizers_lock:
            if key not in self._diarizers:
                sherpa = self._sherpa
                config = sherpa.OfflineSpeakerDiarizationConfig(
                    segmentation=self._segmentation,
                    embedding=self._embedding_config,
                    clustering=sherpa.FastClusteringConfig(num_clusters=num_speakers,
                                                           threshold=threshold),
                    min_duration_on=0.3, min_duration_off=0.5)
                self._diarizers[key] = sherpa.OfflineSpeakerDiarization(config)
            return self._diarizers[key]

    def diarize(self, samples, threshold, num_speakers):
        result = self._diarizer(threshold, num_speakers).process(samples).sort_by_start_time()
        segments = [[float(r.start), float(r.end), int(r.speaker)] for r in result]
        embeddings = {}
        for speaker in sorted({s[2] for s in segments}):
            voice = array.array("f")
            for start, end, who in segments:
                if who == speaker:
                    voice.extend(samples[int(start * SAMPLE_RATE):int(end * SAMPLE_RATE)])
            if len(voice) >= SHORTEST_VOICE:
                embeddings[speaker] = self._vector(voice)
        return segments, embeddings

    def embed(self, samples):
        return self._vector(samples)


def diarize_reply(model, request):
    """The reply of "diarize" for a loaded model."""
    threshold = number_field(request, "threshold", 0.5)
    count = int_field(request, "num_speakers", -1)
    # The model takes a count or leaves it open (-1); nothing in between means anything.
    count = count if count > 0 else -1
    segments, embeddings = model.diarize(read_f32(request.get("f32")), threshold, count)
    return {"segments": [[float(s), float(e), int(k)] for s, e, k in segments],
            "embeddings": {str(k): [float(v) for v in vector]
                           for k, vector in embeddings.items()}}


def embed_reply(model, request):
    """The reply of "embed" for a loaded model."""
    return {"embedding": [float(v) for v in model.embed(read_f32(request.get("f32")))]}
