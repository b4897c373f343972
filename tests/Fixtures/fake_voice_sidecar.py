"""A stand-in for the speech sidecar's read-aloud voice, for the voice engine tests: it answers at
once and writes piece files without any synthesiser, so that the host's side of the protocol can
be tested with replies of every shape.

Logging and overrides as in fake_engine_sidecar.py: FAKE_SIDECAR_LOG gets {"pid", "started"} at
the start and {"pid", "line"} for every request; FAKE_ENGINE_REPLIES names a JSON object read
again before each request, whose member named after the op answers it instead:
  {"reply": {...}}   ok true with exactly these fields (a poll's pieces then stay unreported)
  {"error": "text"}  ok false with that error
  {"exit": N}        exit with status N instead of answering

  "load"         {"backend": "fake"}
  "speak"        writes "out": one sample of 0.5 per character of "text"
  "speak_begin"  writes piece i of "texts" to out + "-i.f32": i + 1 samples of 0.25
  "speak_poll"   {"done": the pieces written and not yet reported, "left": 0}
  "speak_cancel" ok; the unreported pieces are forgotten
  "pid"          {"pid"}
"""

import json
import os
import struct
import sys


def log(entry):
    path = os.environ.get("FAKE_SIDECAR_LOG")
    if path:
        entry["pid"] = os.getpid()
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def override(op):
    path = os.environ.get("FAKE_ENGINE_REPLIES")
    if not path:
        return None
    try:
        with open(path) as f:
            return json.load(f).get(op)
    except (OSError, ValueError):
        return None


def write_samples(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))


def main():
    log({"started": True})
    pending = []
    for raw in sys.stdin:
        line = raw.rstrip("\n")
        if not line:
            continue
        log({"line": line})
        request = json.loads(line)
        op = request.get("op")
        reply = {"id": request.get("id"), "ok": True}
        spec = override(op)
        if spec and "exit" in spec:
            sys.exit(spec["exit"])
        try:
            if op == "load":
                reply["backend"] = "fake"
            elif op == "speak":
                write_samples(request["out"], [0.5] * len(request["text"]))
            elif op == "speak_begin":
                pending = []
                for i, text in enumerate(request["texts"]):
                    path = "%s-%d.f32" % (request["out"], i)
                    write_samples(path, [0.25] * (i + 1))
                    pending.append({"index": i, "f32": path})
            elif op == "speak_poll":
                reply.update({"done": pending, "left": 0})
                if not (spec and "reply" in spec):
                    pending = []
            elif op == "speak_cancel":
                pending = []
            elif op == "pid":
                reply["pid"] = os.getpid()
            else:
                reply = {"id": request.get("id"), "ok": False, "error": "unknown op %s" % op}
        except (KeyError, OSError) as error:
            reply = {"id": request.get("id"), "ok": False, "error": str(error)}
        if spec and "reply" in spec:
            reply = dict(spec["reply"], id=request.get("id"), ok=True)
        elif spec and "error" in spec:
            reply = {"id": request.get("id"), "ok": False, "error": spec["error"]}
        sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
