"""A stand-in for the speech sidecar that behaves like a tiny recogniser, for the engine tests.

Logging: when FAKE_SIDECAR_LOG names a file, the process appends {"pid": P, "started": true} when
it starts and {"pid": P, "line": <the request line as received>} for every request, before it is
handled.

Recogniser: a batch of "pcm" audio with any sample that is not zero is heard as one more word
("কথা1", "কথা2", ... counted per process); a silent batch adds nothing. Like the real sidecar, a
process that was never sent "load" has no model: every op but "load" and "pid" then answers the
error "not loaded".
  "load"                   ok
  "start"                  opens the recognition stream (a new sentence)
  "audio" {"pcm"}          {"text": the open sentence's words}; an error without a stream
  "cut"                    {"text": the sentence's words}; the next sentence starts empty
  "finish"                 {"text": the sentence's words}; the stream ends
  "cancel"                 ok; the stream ends
  "longpass" {"f32"}       {"tokens": each sample of the file as "%g", "times": i / 16000}
  "laudio" {"key", "pcm"}  {"text": that key's words}; keys are independent
  "lcut" {"key"}           {"text": that key's words}; the key starts empty
  "lend"                   ok; every key starts empty
  "pid"                    {"pid"}
  anything else            {"text": op, "samples": number of "pcm" samples, when given}

Overrides: when FAKE_ENGINE_REPLIES names a file holding a JSON object, it is read again before
each request; its member named after the request's op changes how that op is answered (the
recogniser's own state still moves on, so a failed "cut" still closes the fake's sentence):
  {"reply": {...}}   answer ok true with exactly these fields instead
  {"error": "text"}  answer ok false with that error; {"error": null} without an error text
  {"exit": N}        exit with status N instead of answering
  {"hold": "path"}   answer only once that file exists (or after 20 s), from a thread, while
                     later requests are answered as they come
  {"hang": true}     never answer this request (later ones are answered)
  {"signal": N}      kill this process with signal N instead of answering
  {"half": N}        write the first half of the answer, then exit with status N
  {"stall": true}    ignore SIGTERM and stop reading input, for good (nothing more is answered)
  {"close_output": true}  ignore SIGTERM, close standard output and keep running, for good
  {"endless": true}  ignore SIGTERM and write without a line feed until killed (a number: that
                     many bytes, then nothing more)
  {"ignore_term": true}   ignore SIGTERM from now on, then answer as usual

Chaos: when FAKE_CHAOS holds a number, the process picks a fate for itself at its start and for
every request, from a random sequence seeded by that number, its pid and the request's place:
mostly it answers as usual, but it may exit (status 0 or 1) at its start or instead of answering,
kill itself (SIGKILL, SIGSEGV, SIGTERM), write half an answer and exit, close its output and live
on, stop reading, never answer that one request, write 4 MiB without a line feed and stop, or
ignore SIGTERM from then on. Every fate but the usual answer is logged as {"pid": P, "fate": F}.
The overrides above still apply.

Residency: when FAKE_RESIDENT_DIR names a folder, a successful "load" with "core" (a large model)
writes the file <pid> there, and first looks for another live process that wrote one; finding
one, it writes "violation-<pid>" naming the other. A process that has ended (a zombie included)
holds no model.
"""

import base64
import json
import os
import signal
import struct
import sys
import threading
import time

out_lock = threading.Lock()


def write(fields):
    with out_lock:
        sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def samples_of(text):
    data = base64.b64decode(text)
    return struct.unpack("<%df" % (len(data) // 4), data[: len(data) // 4 * 4])


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def become_resident():
    folder = os.environ.get("FAKE_RESIDENT_DIR")
    if not folder:
        return
    me = os.getpid()
    for name in os.listdir(folder):
        if name.isdigit() and int(name) != me and running(int(name)):
            with open(os.path.join(folder, "violation-%d" % me), "w") as f:
                f.write(name)
    with open(os.path.join(folder, str(me)), "w") as f:
        f.write("resident")


class Recogniser:
    def __init__(self):
        self.heard = 0
        self.sentence = None
        self.live = {}
        self.loaded = False

    def hear(self, words, pcm):
        if any(value != 0.0 for value in samples_of(pcm)):
            self.heard += 1
            words.append("কথা%d" % self.heard)

    def handle(self, op, request):
        if op == "load":
            self.loaded = True
            if "core" in request:
                become_resident()
            return {}
        if op == "pid":
            return {"pid": os.getpid()}
        if not self.loaded:
            raise ValueError("not loaded")
        if op == "start":
            self.sentence = []
            return {}
        if op == "audio":
            if self.sentence is None:
                raise ValueError("no stream")
            self.hear(self.sentence, request.get("pcm", ""))
            return {"text": " ".join(self.sentence)}
        if op in ("cut", "finish"):
            if self.sentence is None:
                raise ValueError("no stream")
            text = " ".join(self.sentence)
            self.sentence = [] if op == "cut" else None
            return {"text": text}
        if op == "cancel":
            self.sentence = None
            return {}
        if op == "longpass":
            with open(request["f32"], "rb") as f:
                data = f.read()
            values = struct.unpack("<%df" % (len(data) // 4), data)
            return {"tokens": ["%g" % v for v in values],
                    "times": [i / 16000.0 for i in range(len(values))]}
        if op == "laudio":
            words = self.live.setdefault(request["key"], [])
            self.hear(words, request.get("pcm", ""))
            return {"text": " ".join(words)}
        if op == "lcut":
            return {"text": " ".join(self.live.pop(request["key"], []))}
        if op == "lend":
            self.live = {}
            return {}
        answer = {"text": op}
        if "pcm" in request:
            answer["samples"] = len(samples_of(request["pcm"]))
        return answer


def override_for(op):
    path = os.environ.get("FAKE_ENGINE_REPLIES")
    if not path or not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        overrides = json.load(f)
    return overrides.get(op, {})


def held(path, rid, answer):
    deadline = time.monotonic() + 20
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.005)
    write(dict(answer, id=rid))


CHAOS_FATES = [
    ("answer", 52), ("exit0", 4), ("exit1", 4), ("kill", 4), ("segv", 4), ("term", 4),
    ("half", 4), ("close_output", 3), ("stall", 3), ("hang", 5), ("endless", 3),
    ("ignore_term", 10),
]


def chaos_fate(chaos):
    if chaos is None:
        return "answer"
    names = [name for name, _ in CHAOS_FATES]
    weights = [weight for _, weight in CHAOS_FATES]
    return chaos.choices(names, weights)[0]


def chaos_override(fate):
    """The override that plays a chaos fate."""
    return {"exit0": {"exit": 0}, "exit1": {"exit": 1}, "kill": {"signal": 9},
            "segv": {"signal": 11}, "term": {"signal": 15}, "half": {"half": 1},
            "close_output": {"close_output": True}, "stall": {"stall": True},
            "hang": {"hang": True}, "endless": {"endless": 4 << 20},
            "ignore_term": {"ignore_term": True}}.get(fate, {})


def main():
    log_path = os.environ.get("FAKE_SIDECAR_LOG")
    pid = os.getpid()
    chaos = None
    if os.environ.get("FAKE_CHAOS"):
        import random
        chaos = random.Random("%s-%d-%f" % (os.environ["FAKE_CHAOS"], pid, time.time()))
        if chaos.random() < 0.03:
            os._exit(1)

    def log(entry):
        if log_path:
            with open(log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    log({"pid": pid, "started": True})
    recogniser = Recogniser()
    for line in sys.stdin:
        log({"pid": pid, "line": line.rstrip("\n")})
        request = json.loads(line)
        rid = request.get("id")
        op = request.get("op")
        fate = chaos_fate(chaos)
        if fate != "answer":
            log({"pid": pid, "fate": fate})
        override = dict(chaos_override(fate), **override_for(op))
        if "exit" in override:
            sys.stdout.flush()
            os._exit(override["exit"])
        if "signal" in override:
            os.kill(pid, override["signal"])
            time.sleep(10)
        if override.get("ignore_term"):
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if override.get("stall"):
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            while True:
                time.sleep(1)
        if override.get("close_output"):
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            sys.stdout.flush()
            os.close(1)
            while True:
                time.sleep(1)
        if override.get("endless"):
            # true: without end; a number: that many bytes, then nothing more.
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            left = None if override["endless"] is True else override["endless"]
            while left is None or left > 0:
                with out_lock:
                    sys.stdout.write("x" * 65536)
                    sys.stdout.flush()
                if left is not None:
                    left -= 65536
            while True:
                time.sleep(1)
        if override.get("hang"):
            continue
        try:
            answer = dict(recogniser.handle(op, request), ok=True)
        except (ValueError, KeyError, OSError) as error:
            answer = {"ok": False, "error": str(error)}
        if "reply" in override:
            answer = dict(override["reply"], ok=True)
        if "error" in override:
            answer = {"ok": False}
            if override["error"] is not None:
                answer["error"] = override["error"]
        if "half" in override:
            text = json.dumps(dict(answer, id=rid), ensure_ascii=False)
            with out_lock:
                sys.stdout.write(text[: len(text) // 2])
                sys.stdout.flush()
            os._exit(override["half"])
        if "hold" in override:
            threading.Thread(target=held, args=(override["hold"], rid, answer), daemon=True).start()
        else:
            write(dict(answer, id=rid))


if __name__ == "__main__":
    main()
