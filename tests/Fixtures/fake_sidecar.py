"""A scripted stand-in for the speech sidecar, driven by the requests themselves.

Every request line is appended to the file named by FAKE_SIDECAR_LOG (when set) before it is
handled. Fields that any request may carry:
  "_exit_status": N   exit with status N instead of answering
  "_die_signal": N    kill this process with signal N instead of answering
Ops:
  "park" {"tag"}            answer nothing yet; "answer" releases it
  "answer" {"tags": [...]}  answer the parked requests with those tags, in that order, then this
  "raw" {"chunks": [...], "pause_ms", "exit_after"?}  write each chunk as it stands (flushed,
                            pausing between), then answer this request (or exit with the status
                            "exit_after" without answering)
  "fail" {"error"?}         answer ok false, with the error text when one is given
  "delay" {"ms", "token"}   answer {"token"} after ms milliseconds (from a thread)
  "env" {"names": [...]}    answer {"values": {name: value or null}}
  "pid"                     answer {"pid"}
  "stderr" {"text"}         write the text to standard error
  "close_input"             close standard input, answer, and keep running until killed
  "ignore_term"             ignore SIGTERM from now on, then answer
  "stall"                   ignore SIGTERM, stop reading standard input and answer nothing, for good
  "close_output"            ignore SIGTERM, close standard output and keep running, for good
  "endless" {"chunk"?}      ignore SIGTERM and write bytes without a line feed until killed
  "orphan" {"release"}      start a grandchild that holds standard output open until the file
                            named by "release" exists
  "segments"                answer {"text", "segments": [...]} for the reply-map tests
  anything else             answer {"text": op, "bytes": length of the request line}
FAKE_SIDECAR_EXIT_AT_START=N makes the process exit with status N before reading anything.
"""

import json
import os
import signal
import subprocess
import sys
import threading
import time

out_lock = threading.Lock()
parked = {}


def write(text):
    with out_lock:
        sys.stdout.write(text)
        sys.stdout.flush()


def reply(request_id, **fields):
    fields.update({"id": request_id, "ok": True})
    write(json.dumps(fields) + "\n")


def main():
    if "FAKE_SIDECAR_EXIT_AT_START" in os.environ:
        sys.exit(int(os.environ["FAKE_SIDECAR_EXIT_AT_START"]))
    log_path = os.environ.get("FAKE_SIDECAR_LOG")
    for line in sys.stdin:
        if log_path:
            with open(log_path, "a") as log:
                log.write(line)
        request = json.loads(line)
        rid = request.get("id")
        op = request.get("op")
        if "_exit_status" in request:
            os._exit(request["_exit_status"])
        if "_die_signal" in request:
            os.kill(os.getpid(), request["_die_signal"])
            time.sleep(10)
        if op == "park":
            parked[request["tag"]] = rid
        elif op == "answer":
            for tag in request["tags"]:
                reply(parked.pop(tag), tag=tag)
            reply(rid)
        elif op == "raw":
            for i, chunk in enumerate(request["chunks"]):
                if i:
                    time.sleep(request.get("pause_ms", 0) / 1000.0)
                write(chunk)
            if "exit_after" in request:
                os._exit(request["exit_after"])
            reply(rid)
        elif op == "fail":
            answer = {"id": rid, "ok": False}
            if "error" in request:
                answer["error"] = request["error"]
            write(json.dumps(answer) + "\n")
        elif op == "delay":
            def later(rid=rid, request=request):
                time.sleep(request["ms"] / 1000.0)
                reply(rid, token=request["token"])
            threading.Thread(target=later).start()
        elif op == "env":
            reply(rid, values={n: os.environ.get(n) for n in request["names"]})
        elif op == "pid":
            reply(rid, pid=os.getpid())
        elif op == "stderr":
            sys.stderr.write(request["text"])
            sys.stderr.flush()
            reply(rid)
        elif op == "close_input":
            os.close(0)
            reply(rid)
            while True:
                time.sleep(1)
        elif op == "ignore_term":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            reply(rid)
        elif op == "stall":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            while True:
                time.sleep(1)
        elif op == "close_output":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            sys.stdout.flush()
            os.close(1)
            while True:
                time.sleep(1)
        elif op == "endless":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            chunk = "x" * request.get("chunk", 65536)
            while True:
                write(chunk)
        elif op == "orphan":
            code = ("import os, time\n"
                    "while not os.path.exists(%r): time.sleep(0.01)\n" % request["release"])
            subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.DEVNULL)
            reply(rid)
        elif op == "segments":
            reply(rid, text="hello", segments=[[0.0, 1.5, 0]], nothing=None)
        else:
            reply(rid, text=op, bytes=len(line))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    main()
