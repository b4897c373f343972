"""Requests of different streams answered side by side, each stream in its own order, and the
flex model's mode applied to its readings (no model packages needed: fakes stand in)."""

import importlib.machinery
import json
import os
import sys
import tempfile
import threading
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nelva_speech import recognizers  # noqa: E402
from nelva_speech.backends import Backends  # noqa: E402
from nelva_speech.lanes import Lanes, share  # noqa: E402
from nelva_speech.protocol import RequestError  # noqa: E402
from nelva_speech.service import Sidecar, lanes_of  # noqa: E402
from test_nelva_sidecar import FakeBackends, pcm  # noqa: E402

WAIT = 10  # seconds; a generous bound for what should take milliseconds


class ShareTest(unittest.TestCase):
    def test_which_lanes_are_one_stream(self):
        for a, b, shared in [("core", "core", True), ("core", "indic", False),
                             ("live:me", "live:them", False), ("live:*", "live:me", True),
                             ("live:me", "live:*", True), ("live:*", "dictation", False),
                             ("*", "voice", True), ("voice", "*", True)]:
            with self.subTest(a=a, b=b):
                self.assertEqual(share(a, b), shared)

    def test_each_op_runs_in_the_lane_of_its_stream(self):
        for request, lanes in [({"op": "audio"}, ("dictation",)), ({"op": "cut"}, ("dictation",)),
                               ({"op": "laudio", "key": "me"}, ("live:me",)),
                               ({"op": "lcut", "key": "them"}, ("live:them",)),
                               ({"op": "laudio", "key": 3}, ("live:*",)),
                               ({"op": "lend"}, ("live:*",)), ({"op": "core"}, ("core",)),
                               ({"op": "wen"}, ("whisper",)), ({"op": "longpass"}, ("longpass",)),
                               ({"op": "load", "core": "/m"}, ("core",)),
                               ({"op": "load", "zipformer": "/m"},
                                ("dictation", "longpass", "live:*")),
                               ({"op": "load"}, ("*",)), ({"op": "dance"}, ("*",))]:
            with self.subTest(request=request):
                self.assertEqual(lanes_of(request), lanes)


class LanesTest(unittest.TestCase):
    def setUp(self):
        self.lanes = Lanes()
        self.log = []
        self.lock = threading.Lock()
        self.addCleanup(self.lanes.drain)

    def note(self, entry):
        with self.lock:
            self.log.append(entry)

    def blocked(self, name, gate):
        def work():
            self.note(name + " begins")
            gate.wait(WAIT)
            self.note(name + " ends")
        return work

    def test_a_stream_keeps_its_order_while_others_go_on(self):
        slow = threading.Event()
        done = threading.Event()
        self.lanes.submit(("core",), self.blocked("core 1", slow))
        self.lanes.submit(("core",), lambda: self.note("core 2"))
        self.lanes.submit(("live:me",), lambda: (self.note("live"), done.set()))
        self.assertTrue(done.wait(WAIT), "a live request waited behind a long transcription")
        self.assertNotIn("core 2", self.log)
        slow.set()
        self.lanes.drain()
        self.assertLess(self.log.index("core 1 ends"), self.log.index("core 2"))

    def test_a_request_for_all_live_keys_waits_for_each_and_holds_the_later_ones(self):
        me = threading.Event()
        self.lanes.submit(("live:me",), self.blocked("me", me))
        self.lanes.submit(("live:*",), lambda: self.note("lend"))
        them = threading.Event()
        self.lanes.submit(("live:them",), lambda: (self.note("them"), them.set()))
        self.lanes.submit(("dictation",), lambda: self.note("audio"))
        self.assertFalse(them.wait(0.2), "a later key overtook the request for all keys")
        me.set()
        self.lanes.drain()
        self.assertLess(self.log.index("me ends"), self.log.index("lend"))
        self.assertLess(self.log.index("lend"), self.log.index("them"))
        self.assertIn("audio", self.log)

    def test_work_that_raises_does_not_stop_the_lanes(self):
        def broken():
            raise ValueError("boom")
        self.lanes.submit(("core",), broken)
        self.lanes.submit(("core",), lambda: self.note("after"))
        self.lanes.drain()
        self.assertEqual(self.log, ["after"])


class SlowBatch:
    """A recogniser that holds each transcription until it is let go."""

    def __init__(self):
        self.go = threading.Event()

    def transcribe(self, samples):
        self.go.wait(WAIT)
        return "slow %d" % len(samples)


class ServeSideBySideTest(unittest.TestCase):
    def test_live_captions_are_answered_while_a_transcription_runs(self):
        backends = FakeBackends()
        sidecar = Sidecar(backends)
        slow = SlowBatch()
        read_in, write_in = os.pipe()
        read_out, write_out = os.pipe()
        stdin = os.fdopen(read_in, "rb")
        stdout = os.fdopen(write_out, "wb")
        server = threading.Thread(target=sidecar.serve, args=(stdin, stdout))
        server.start()
        requests = os.fdopen(write_in, "wb")
        replies = os.fdopen(read_out, "rb")

        def send(request):
            requests.write((json.dumps(request) + "\n").encode())
            requests.flush()

        def reply():
            return json.loads(replies.readline())

        send({"id": 1, "op": "load", "zipformer": "/m/z", "hotwords": []})
        self.assertEqual(reply()["id"], 1)
        sidecar.batch["core"] = slow
        send({"id": 2, "op": "core", "pcm": pcm([0.1] * 4)})
        send({"id": 3, "op": "core", "pcm": pcm([0.1])})
        send({"id": 4, "op": "laudio", "key": "me", "pcm": pcm([0.0] * 3)})
        send({"id": 5, "op": "laudio", "key": "me", "pcm": pcm([0.0] * 3)})
        send({"id": 6, "op": "laudio", "key": "them", "pcm": pcm([0.0] * 2)})
        live = [reply() for _ in range(3)]
        self.assertEqual(sorted(r["id"] for r in live), [4, 5, 6])
        mine = [r for r in live if r["id"] in (4, 5)]
        self.assertEqual([r["text"] for r in mine], ["heard 3", "heard 6"],
                         "one key's requests came out of order")
        slow.go.set()
        core = [reply(), reply()]
        self.assertEqual([(r["id"], r["text"]) for r in core], [(2, "slow 4"), (3, "slow 1")])
        requests.close()
        server.join(WAIT)
        self.assertFalse(server.is_alive(), "the end of input did not end the loop")
        stdout.close()
        replies.close()


def fake_module(name, **members):
    module = types.ModuleType(name)
    module.__spec__ = importlib.machinery.ModuleSpec(name, None)
    module.__dict__.update(members)
    return module


class FakePipe:
    """A transformers pipeline whose model knows some modes; it records how it is called."""

    def __init__(self, modes):
        self.calls = []
        self.model = types.SimpleNamespace(
            generation_config=types.SimpleNamespace(task_to_id={m: i for i, m in enumerate(modes)}))

    def __call__(self, audio, **options):
        self.calls.append(options)
        return {"text": " reading "}


class FlexModeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        with open(os.path.join(self.folder.name, "model.safetensors"), "w") as f:
            f.write("weights")
        self.pipe = FakePipe(["transcribe", "mixed"])
        fakes = {
            "torch": fake_module("torch", float16="fp16", float32="fp32",
                                 cuda=types.SimpleNamespace(is_available=lambda: False)),
            "transformers": fake_module("transformers", pipeline=lambda *a, **k: self.pipe),
        }
        saved = {name: sys.modules.get(name) for name in fakes}
        sys.modules.update(fakes)

        def restore():
            for name, module in saved.items():
                if module is None:
                    sys.modules.pop(name, None)
                else:
                    sys.modules[name] = module
        self.addCleanup(restore)

    def load(self, **fields):
        return Backends().batch("core", dict(fields, core=self.folder.name))

    def test_the_mode_goes_to_every_reading(self):
        model = self.load(dtype="fp32", mode="mixed")
        self.assertEqual(model.transcribe([0.0] * 4), "reading")
        self.assertEqual(self.pipe.calls, [{"generate_kwargs": {"task": "mixed"}}])

    def test_without_a_mode_nothing_is_added(self):
        self.load(dtype="fp32").transcribe([0.0])
        self.assertEqual(self.pipe.calls, [{}])

    def test_a_mode_the_model_does_not_know_fails_the_load(self):
        with self.assertRaises(RequestError) as caught:
            self.load(dtype="fp32", mode="romanised")
        self.assertEqual(str(caught.exception),
                         "the model has no mode romanised (its modes: mixed, transcribe)")

    def test_options_of_a_model_without_modes(self):
        self.assertEqual(recognizers.flex_generation_options(object(), None), {})
        with self.assertRaises(RequestError):
            recognizers.flex_generation_options(object(), "mixed")


if __name__ == "__main__":
    unittest.main()
