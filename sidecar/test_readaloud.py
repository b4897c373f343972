"""The read-aloud requests with the real stand-in voices (flite and espeak-ng), as the sidecar
answers them when the voice models' Python packages are missing."""

import json
import math
import os
import shutil
import tempfile
import time
import unittest

from nelva_speech import protocol, standin
from nelva_speech.service import Sidecar


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0


@unittest.skipUnless(shutil.which("flite") and shutil.which("espeak-ng"),
                     "flite and espeak-ng (scripts/install-deps) are needed")
class StandInVoiceTest(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.next_id = 0

    def send(self, op, **fields):
        self.next_id += 1
        fields.update({"id": self.next_id, "op": op})
        return json.loads(self.sidecar.handle_line(json.dumps(fields)))

    def ok(self, op, **fields):
        reply = self.send(op, **fields)
        self.assertIs(reply["ok"], True, reply)
        return reply

    def model_folder(self, name):
        path = os.path.join(self.folder, name)
        os.mkdir(path)
        return path

    def test_each_voice_falls_back_to_its_synthesiser_and_speaks_at_24_khz(self):
        cases = [({"chatterbox": self.model_folder("chatterbox-turbo")}, "flite",
                  "Good morning, the meeting starts at ten."),
                 ({"speak": self.model_folder("indic-speak"), "snac": self.model_folder("snac"),
                   "mlx": True}, "espeak-ng", "আমি কাল অফিসে যাব।")]
        for fields, backend, text in cases:
            with self.subTest(backend=backend):
                self.assertEqual(self.ok("load", **fields)["backend"], backend)
                out = os.path.join(self.folder, backend + ".f32")
                self.ok("speak", text=text, speaker="Rani", out=out)
                samples = protocol.read_f32(out)
                seconds = len(samples) / protocol.VOICE_SAMPLE_RATE
                # A short sentence takes one to a few seconds to say.
                self.assertGreater(seconds, 0.8)
                self.assertLess(seconds, 8.0)
                self.assertGreater(rms(samples), 0.01)
                self.assertLessEqual(max(abs(v) for v in samples), 1.0)
                self.assertEqual(os.stat(out).st_mode & 0o777, 0o600)

    def test_a_job_writes_one_piece_file_per_text_under_the_out_prefix(self):
        self.ok("load", chatterbox=self.model_folder("chatterbox-turbo"))
        out = os.path.join(self.folder, "read-1")
        self.ok("speak_begin", texts=["One.", "Two pieces here."], voice=self.folder, out=out)
        pieces, deadline = [], time.monotonic() + 60
        while time.monotonic() < deadline:
            reply = self.ok("speak_poll", budget_ms=400)
            pieces += reply["done"]
            if reply["left"] == 0:
                break
        self.assertEqual([p["index"] for p in pieces], [0, 1])
        self.assertEqual([p["f32"] for p in pieces], [out + "-0.f32", out + "-1.f32"])
        lengths = [len(protocol.read_f32(p["f32"])) for p in pieces]
        self.assertLess(lengths[0], lengths[1])  # the longer text is the longer audio

    def test_a_load_without_its_folders_is_refused(self):
        missing = os.path.join(self.folder, "nowhere")
        for fields in [{"chatterbox": missing},
                       {"speak": missing, "snac": self.model_folder("snac")}]:
            with self.subTest(fields=fields):
                reply = self.send("load", **fields)
                self.assertEqual(reply["error"], "missing model folder " + missing)

    def test_rendering_before_a_load_names_the_missing_voice(self):
        reply = self.send("speak", text="hi", out=os.path.join(self.folder, "x.f32"))
        self.assertEqual(reply["error"], "no voice model is loaded")


class CommandVoiceTest(unittest.TestCase):
    def test_a_missing_synthesiser_is_named(self):
        with self.assertRaises(protocol.RequestError) as caught:
            standin.CommandVoice("nope", "no-such-synthesiser-here", lambda t, w: [])
        self.assertIn("no-such-synthesiser-here", str(caught.exception))

    def test_a_failing_synthesiser_fails_the_render(self):
        voice = standin.CommandVoice("false", "false", lambda t, w: [])
        with self.assertRaises(protocol.RequestError) as caught:
            voice.render("text", None)
        self.assertTrue(str(caught.exception).startswith("false failed"))


if __name__ == "__main__":
    unittest.main()
