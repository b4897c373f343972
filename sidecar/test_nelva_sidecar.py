"""The sidecar script's protocol, driven with a fake backend (no model packages needed)."""

import array
import base64
import io
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nelva_speech import protocol  # noqa: E402
from nelva_speech.service import Sidecar  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nelva_sidecar.py")


def pcm(samples):
    return base64.b64encode(array.array("f", samples).tobytes()).decode()


class FakeStream:
    """Reads the number of samples seen so far as its text."""

    def __init__(self, log):
        self.count = 0
        self.log = log

    def accept(self, samples):
        self.count += len(samples)

    def text(self):
        return "heard %d" % self.count

    def finish(self):
        return "final %d" % self.count


class FakeStreamer:
    def __init__(self, request, log):
        self.log = log
        self.hotwords = request.get("hotwords")

    def open_stream(self):
        self.log.append("open")
        return FakeStream(self.log)

    def long_pass(self, samples):
        return ["a", "b", "c"], [0.0, 0.5]


class FakeBatch:
    def __init__(self, name):
        self.name = name

    def transcribe(self, samples):
        return "%s %d" % (self.name, len(samples))


class FakeWhisper:
    def language(self, samples):
        return "en"

    def english(self, samples, prompt):
        return "english %d %s" % (len(samples), prompt)


class FakeSpeakers:
    def diarize(self, samples, threshold, num_speakers):
        return [(0.0, 1.0, 0), (1.0, 2.0, 1)], {0: [0.5, 0.25], 1: [1.0]}

    def embed(self, samples):
        return [float(len(samples))]


class FakeVoice:
    name = "fake"

    def __init__(self, delay=0.0):
        self.delay = delay

    def render(self, text, voice):
        time.sleep(self.delay)
        if text == "broken":
            raise RuntimeError("cannot say that")
        return [0.5] * len(text)


class FakeBackends:
    def __init__(self):
        self.log = []
        self.voice_delay = 0.0

    def zipformer(self, request):
        self.log.append("zipformer")
        return FakeStreamer(request, self.log)

    def batch(self, kind, request):
        self.log.append(kind)
        return FakeBatch(kind)

    def whisper(self, request):
        return FakeWhisper()

    def speakers(self, request):
        return FakeSpeakers()

    def voice(self, kind, request):
        return FakeVoice(self.voice_delay)


class ProtocolTest(unittest.TestCase):
    def setUp(self):
        self.backends = FakeBackends()
        self.sidecar = Sidecar(self.backends)

    def ask(self, op, **fields):
        fields.update({"id": 7, "op": op})
        line = self.sidecar.handle_line(json.dumps(fields))
        self.assertTrue(line.endswith("\n"))
        self.assertEqual(line.count("\n"), 1)
        reply = json.loads(line)
        self.assertEqual(reply["id"], 7)
        return reply

    def ok(self, op, **fields):
        reply = self.ask(op, **fields)
        self.assertIs(reply["ok"], True, reply)
        return reply

    def error(self, op, **fields):
        reply = self.ask(op, **fields)
        self.assertIs(reply["ok"], False)
        self.assertIsInstance(reply["error"], str)
        return reply["error"]

    def test_lines_without_an_integer_id_get_no_reply(self):
        for line in ["not json", "[1, 2]", "{}", '{"id": "3", "op": "load"}',
                     '{"id": true, "op": "load"}', '{"id": 1.5, "op": "x"}']:
            with self.subTest(line=line):
                self.assertIsNone(self.sidecar.handle_line(line))

    def test_unknown_op_and_missing_op_answer_an_error(self):
        self.assertEqual(self.error("dance"), "unknown op dance")
        reply = json.loads(self.sidecar.handle_line('{"id": 3}'))
        self.assertEqual(reply, {"id": 3, "ok": False, "error": '"op" must be a text'})

    def test_requests_before_load_name_the_missing_model(self):
        self.assertEqual(self.error("indic", pcm=pcm([0.1])), "no indic model is loaded")
        self.assertEqual(self.error("wlang", pcm=pcm([0.1])), "no Whisper model is loaded")
        self.assertEqual(self.error("start"), "no Zipformer model is loaded")
        self.assertEqual(self.error("embed", f32="/x"), "no speaker model is loaded")
        self.assertEqual(self.error("load"), "load names no model")

    def test_batch_recognisers(self):
        self.ok("load", indic="/m/indicconformer-bn")
        self.assertEqual(self.ok("indic", pcm=pcm([0.1, 0.2]))["text"], "indic 2")
        self.ok("load", indic600="/m/indicconformer-600m", decoding="rnnt")
        self.assertEqual(self.ok("indic", pcm=pcm([0.1]))["text"], "indic600 1")
        self.ok("load", core="/m/indic-transcribe-core", dtype="fp16")
        self.assertEqual(self.ok("core", pcm=pcm([0.0] * 3))["text"], "core 3")
        self.ok("load", core_int4="/m/indic-transcribe-core-int4")
        self.assertEqual(self.backends.log, ["indic", "indic600", "core", "core_int4"])

    def test_bad_audio_answers_an_error(self):
        self.ok("load", core="/m/c")
        self.assertEqual(self.error("core", pcm="!!!"), '"pcm" is not Base64')
        self.assertEqual(self.error("core", pcm="AAA="), '"pcm" does not hold whole 32-bit samples')
        self.assertEqual(self.error("core", pcm=5), '"pcm" must be a text')
        self.assertEqual(self.error("core"), 'the request carries no audio ("pcm" or "f32")')

    def test_pcm_decodes_little_endian_floats(self):
        self.assertEqual(list(protocol.decode_pcm("AACAPwAAAMA=")), [1.0, -2.0])
        self.assertEqual(list(protocol.decode_pcm("")), [])

    def test_whisper(self):
        self.ok("load", whisper="/m/whisper-small", threads=4)
        self.assertEqual(self.ok("wlang", pcm=pcm([0.1]))["lang"], "en")
        self.assertEqual(self.ok("wen", pcm=pcm([0.1]), prompt="Rahim")["text"],
                         "english 1 Rahim")
        self.assertEqual(self.ok("wen", pcm=pcm([0.1, 0.2]))["text"], "english 2 None")

    def test_recognition_stream(self):
        self.ok("load", zipformer="/m/zipformer-bn", beam=4, hotwords=["ঢাকা"],
                hotwords_score=1.0)
        self.assertEqual(self.error("audio", pcm=pcm([0.1])), "no recognition stream is open")
        self.ok("start")
        self.assertEqual(self.ok("audio", pcm=pcm([0.0] * 1600))["text"], "heard 1600")
        self.assertEqual(self.ok("audio", pcm=pcm([0.0] * 1600))["text"], "heard 3200")
        self.assertEqual(self.ok("cut")["text"], "final 3200")
        # The next sentence starts from nothing.
        self.assertEqual(self.ok("audio", pcm=pcm([0.0] * 10))["text"], "heard 10")
        self.assertEqual(self.ok("finish")["text"], "final 10")
        self.assertEqual(self.error("cut"), "no recognition stream is open")
        self.ok("start")
        self.ok("cancel")
        self.assertEqual(self.error("finish"), "no recognition stream is open")

    def test_live_streams_are_independent_per_key_and_of_dictation(self):
        self.ok("load", zipformer="/m/z", hotwords=[])
        self.ok("start")
        self.ok("audio", pcm=pcm([0.0] * 5))
        self.assertEqual(self.ok("laudio", key="me", pcm=pcm([0.0] * 3))["text"], "heard 3")
        self.assertEqual(self.ok("laudio", key="them", pcm=pcm([0.0] * 4))["text"], "heard 4")
        self.assertEqual(self.ok("laudio", key="me", pcm=pcm([0.0] * 3))["text"], "heard 6")
        self.assertEqual(self.ok("lcut", key="me")["text"], "final 6")
        self.assertEqual(self.ok("laudio", key="me", pcm=pcm([0.0]))["text"], "heard 1")
        self.ok("lend")
        self.assertEqual(self.ok("laudio", key="them", pcm=pcm([0.0]))["text"], "heard 1")
        self.assertEqual(self.ok("finish")["text"], "final 5")
        self.assertEqual(self.error("laudio", key=3, pcm=pcm([0.0])), '"key" must be a text')

    def test_long_pass_reads_the_sample_file(self):
        self.ok("load", zipformer="/m/z", hotwords=[])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "nelva-spk-1.f32")
            protocol.write_f32(path, [0.0] * 16)
            reply = self.ok("longpass", f32=path)
        self.assertEqual(reply["tokens"], ["a", "b", "c"])
        self.assertEqual(reply["times"], [0.0, 0.5])
        self.assertIn("cannot read", self.error("longpass", f32="/nonexistent/x.f32"))

    def test_speakers(self):
        self.ok("load", speakers={"segmentation": "/s.onnx", "embedding": "/e.onnx", "threads": 2})
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.f32")
            protocol.write_f32(path, [0.0] * 8)
            reply = self.ok("diarize", f32=path, threshold=0.5, num_speakers=-1)
            self.assertEqual(reply["segments"], [[0.0, 1.0, 0], [1.0, 2.0, 1]])
            self.assertEqual(reply["embeddings"], {"0": [0.5, 0.25], "1": [1.0]})
            self.assertEqual(self.ok("embed", f32=path)["embedding"], [8.0])
        self.assertEqual(self.error("diarize", f32="/x", num_speakers="two"),
                         '"num_speakers" must be an integer')

    def test_voice_single_piece_and_background_job(self):
        reply = self.ok("load", speak="/m/indic-speak", snac="/m/snac", mlx=True)
        self.assertEqual(reply["backend"], "fake")
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "piece-1.f32")
            self.ok("speak", text="abc", speaker="Rani", out=out)
            self.assertEqual(list(protocol.read_f32(out)), [0.5] * 3)

            self.ok("speak_begin", texts=["ab", "broken", "abcd"], speaker="Rani",
                    out=os.path.join(folder, "read-1"))
            pieces = []
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                reply = self.ok("speak_poll", budget_ms=400)
                pieces += reply["done"]
                if reply["left"] == 0:
                    break
            self.assertEqual(reply["left"], 0)
            # The piece that failed is skipped; the others arrive once each, in order.
            self.assertEqual([p["index"] for p in pieces], [0, 2])
            for piece in pieces:
                self.assertTrue(piece["f32"].startswith(os.path.join(folder, "read-1")))
                self.assertTrue(os.path.exists(piece["f32"]))
            self.assertEqual(self.ok("speak_poll", budget_ms=0), {"id": 7, "ok": True,
                                                                   "done": [], "left": 0})

    def test_speak_cancel_stops_the_job(self):
        self.backends.voice_delay = 0.05
        self.ok("load", chatterbox="/m/chatterbox-turbo")
        with tempfile.TemporaryDirectory() as folder:
            self.ok("speak_begin", texts=["a"] * 50, voice=folder, out=os.path.join(folder, "r"))
            self.ok("speak_cancel")
            time.sleep(0.1)
            self.assertEqual(self.ok("speak_poll", budget_ms=0)["left"], 0)
            self.assertLess(len(os.listdir(folder)), 5)

    def test_a_failing_model_answers_that_request_only(self):
        class Exploding:
            def transcribe(self, samples):
                raise ValueError("out of memory")
        self.sidecar.batch["core"] = Exploding()
        self.assertEqual(self.error("core", pcm=pcm([0.1])), "ValueError: out of memory")
        self.ok("load", core="/m/c")
        self.assertEqual(self.ok("core", pcm=pcm([0.1]))["text"], "core 1")

    def test_results_that_json_cannot_carry_answer_an_error(self):
        class NaNBatch:
            def transcribe(self, samples):
                return float("nan")
        self.sidecar.batch["core"] = NaNBatch()
        self.assertIn("unencodable result", self.error("core", pcm=pcm([0.1])))


class ServeLoopTest(unittest.TestCase):
    def test_serve_answers_each_line_in_order_and_skips_bad_ones(self):
        lines = [b'{"id":1,"op":"load","core":"/m"}\n', b"garbage\n", b"\n",
                 b'{"id":2,"op":"core","pcm":"AACAPw=="}\n', b'\xff{"id":3}\n',
                 b'{"id":4,"op":"nope"}\n']
        out = io.BytesIO()
        Sidecar(FakeBackends()).serve(io.BytesIO(b"".join(lines)), out)
        replies = [json.loads(l) for l in out.getvalue().decode().splitlines()]
        self.assertEqual([r["id"] for r in replies], [1, 2, 4])
        self.assertEqual(replies[1]["text"], "core 1")
        self.assertEqual(replies[2]["error"], "unknown op nope")


class RealBackendsTest(unittest.TestCase):
    """Without the model packages and files, every load names what is missing."""

    def setUp(self):
        self.sidecar = Sidecar()
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def load_error(self, **fields):
        fields.update({"id": 1, "op": "load"})
        reply = json.loads(self.sidecar.handle_line(json.dumps(fields)))
        self.assertIs(reply["ok"], False)
        return reply["error"]

    def test_missing_folders_are_named(self):
        missing = os.path.join(self.folder.name, "zipformer-bn")
        self.assertEqual(self.load_error(zipformer=missing, hotwords=[]),
                         "missing model folder " + missing)
        self.assertEqual(self.load_error(whisper="/nowhere/whisper-small"),
                         "missing model folder /nowhere/whisper-small")

    def test_missing_packages_or_files_are_named(self):
        folder = self.folder.name
        for fields in [{"zipformer": folder, "hotwords": []}, {"indic": folder},
                       {"indic600": folder, "decoding": "rnnt"}, {"core": folder, "dtype": "fp32"},
                       {"core_int4": folder}, {"whisper": folder}]:
            with self.subTest(fields=fields):
                error = self.load_error(**fields)
                self.assertRegex(error, r"^missing (Python package|model file)")

    def test_dotted_package_names_whose_parent_is_missing_count_as_missing(self):
        with self.assertRaises(protocol.RequestError) as caught:
            protocol.require_packages("json", "no_such_parent.child")
        self.assertEqual(str(caught.exception), "missing Python package: no_such_parent.child")

    def test_speaker_files_are_checked_first(self):
        error = self.load_error(speakers={"segmentation": "/no/seg.onnx",
                                          "embedding": "/no/emb.onnx", "threads": 1})
        self.assertEqual(error, "missing model file /no/seg.onnx")


class ChildProcessTest(unittest.TestCase):
    def test_the_script_as_a_child_answers_and_ends_with_its_input(self):
        child = subprocess.run(
            [sys.executable, "-u", SCRIPT],
            input=b'{"id":1,"op":"start"}\nnot json\n{"id":2,"op":"load","whisper":"/no"}\n',
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(child.returncode, 0)
        # Requests of different streams may be answered in either order.
        replies = sorted((json.loads(l) for l in child.stdout.decode().splitlines()),
                         key=lambda reply: reply["id"])
        self.assertEqual(replies, [
            {"id": 1, "ok": False, "error": "no Zipformer model is loaded"},
            {"id": 2, "ok": False, "error": "missing model folder /no"}])


if __name__ == "__main__":
    unittest.main()
