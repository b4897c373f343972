"""The speaker requests of the sidecar on its real speaker backend, whose sherpa-onnx package is
replaced by the stand-in in tests/Fixtures/FakeSherpaOnnx (the real package cannot be installed
here)."""

import array
import importlib.util
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nelva_speech import protocol  # noqa: E402
from nelva_speech.service import Sidecar  # noqa: E402

FAKE_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Fixtures",
                            "FakeSherpaOnnx", "sherpa_onnx", "__init__.py")
RATE = protocol.SAMPLE_RATE


def load_fake_sherpa():
    spec = importlib.util.spec_from_file_location("sherpa_onnx", FAKE_PACKAGE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class SpeakerRequestsTest(unittest.TestCase):
    def setUp(self):
        self.saved = sys.modules.get("sherpa_onnx")
        sys.modules["sherpa_onnx"] = load_fake_sherpa()
        self.addCleanup(self.restore)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.log = os.path.join(self.folder.name, "sherpa.jsonl")
        os.environ["FAKE_SHERPA_LOG"] = self.log
        self.addCleanup(os.environ.pop, "FAKE_SHERPA_LOG", None)
        self.models = {}
        for name in ("seg.onnx", "emb.onnx"):
            path = os.path.join(self.folder.name, name)
            open(path, "w").close()
            self.models[name] = path
        self.sidecar = Sidecar()
        self.files = 0

    def restore(self):
        if self.saved is None:
            sys.modules.pop("sherpa_onnx", None)
        else:
            sys.modules["sherpa_onnx"] = self.saved

    def ask(self, op, **fields):
        fields.update({"id": 5, "op": op})
        return json.loads(self.sidecar.handle_line(json.dumps(fields)))

    def ok(self, op, **fields):
        reply = self.ask(op, **fields)
        self.assertIs(reply["ok"], True, reply)
        return reply

    def load(self, threads=2):
        return self.ok("load", speakers={"segmentation": self.models["seg.onnx"],
                                         "embedding": self.models["emb.onnx"],
                                         "threads": threads})

    def sample_file(self, samples):
        self.files += 1
        path = os.path.join(self.folder.name, "nelva-spk-%d.f32" % self.files)
        protocol.write_f32(path, samples)
        return path

    def events(self, kind):
        with open(self.log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        return [entry for entry in entries if entry["event"] == kind]

    def test_load_hands_both_models_and_the_threads_to_the_package(self):
        self.load(threads=3)
        self.assertEqual(self.events("load")[0]["embedding"], self.models["emb.onnx"])
        self.assertEqual(self.events("load")[0]["threads"], 3)

    def test_diarize_gives_sorted_segments_and_embeddings_of_long_enough_voices(self):
        self.load()
        # Speaker 0 for one second, speaker 1 for a quarter, then speaker 0 again for a second.
        samples = [0.5] * RATE + [0.25] * (RATE // 4) + [0.0] * 800 + [0.5] * RATE
        reply = self.ok("diarize", f32=self.sample_file(samples), threshold=0.7, num_speakers=-1)
        self.assertEqual(reply["segments"], [[0.0, 1.0, 0], [1.0, 1.25, 1], [1.3, 2.3, 0]])
        # Speaker 1 has too little audio for an embedding; speaker 0's voice is both stretches.
        self.assertEqual(reply["embeddings"], {"0": [float(2 * RATE), 0.5]})
        diarized = self.events("diarize")[0]
        self.assertEqual(diarized["num_clusters"], -1)
        self.assertEqual(diarized["threshold"], 0.7)
        self.assertEqual(diarized["segmentation"], self.models["seg.onnx"])
        self.assertEqual(diarized["samples"], len(samples))

    def test_the_speaker_count_reaches_the_clustering(self):
        self.load()
        path = self.sample_file([0.5] * 100 + [0.25] * 100 + [0.125] * 100)
        for sent, clusters, speakers in [(2, 2, [0, 1, 0]), (0, -1, [0, 1, 2]),
                                         (-1, -1, [0, 1, 2])]:
            with self.subTest(num_speakers=sent):
                reply = self.ok("diarize", f32=path, threshold=0.5, num_speakers=sent)
                self.assertEqual([s[2] for s in reply["segments"]], speakers)
                self.assertEqual(self.events("diarize")[-1]["num_clusters"], clusters)

    def test_embed_hands_the_whole_file_to_the_extractor(self):
        self.load()
        reply = self.ok("embed", f32=self.sample_file([0.75] * 320))
        self.assertEqual(reply["embedding"], [320.0, 0.75])

    def test_bad_requests_answer_errors(self):
        self.load()
        path = self.sample_file([0.5] * 10)
        for fields, error in [({"f32": path, "num_speakers": "two"},
                               '"num_speakers" must be an integer'),
                              ({"f32": path, "threshold": "high"}, '"threshold" must be a number'),
                              ({"f32": 3}, '"f32" must be a file path')]:
            with self.subTest(fields=fields):
                reply = self.ask("diarize", **fields)
                self.assertEqual(reply, {"id": 5, "ok": False, "error": error})

    def test_a_model_that_fails_to_load_answers_the_load(self):
        os.environ["FAKE_SHERPA_FAIL"] = "bad model file"
        self.addCleanup(os.environ.pop, "FAKE_SHERPA_FAIL", None)
        reply = self.ask("load", speakers={"segmentation": self.models["seg.onnx"],
                                           "embedding": self.models["emb.onnx"]})
        self.assertEqual(reply["error"], "RuntimeError: bad model file")
        self.assertEqual(self.ask("embed", f32="/x")["error"], "no speaker model is loaded")


class MissingPackageTest(unittest.TestCase):
    @unittest.skipIf(importlib.util.find_spec("sherpa_onnx") is not None,
                     "sherpa-onnx is installed here")
    def test_without_the_package_the_load_names_it(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name in ("seg.onnx", "emb.onnx"):
                paths.append(os.path.join(folder, name))
                open(paths[-1], "w").close()
            line = json.dumps({"id": 1, "op": "load",
                               "speakers": {"segmentation": paths[0], "embedding": paths[1]}})
            reply = json.loads(Sidecar().handle_line(line))
        self.assertEqual(reply["error"], "missing Python package: sherpa_onnx")


if __name__ == "__main__":
    unittest.main()
