"""How the scripts/run sessions print (a heading per step and indented blocks of text), the
environment their programs run in, the files they leave, and how a session keeps count of the
steps that failed so that it can end with a non-zero status."""

import json
import os


def heading(text):
    print(f"\n== {text}", flush=True)


def indented(text, prefix="  "):
    for line in text.splitlines():
        print(prefix + line)


def session_environment(home, **extra):
    """This process's environment with HOME set to the session's own folder and the XDG folders
    left out, so that everything the programs store lands below that HOME (~/.local/share,
    ~/.config, ~/.cache) and nothing in the real user's folders."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
    env.update(HOME=home, **extra)
    return env


class Failures:
    """The steps of a session that went wrong, each said where it happened and again at the end."""

    def __init__(self):
        self.steps = []

    def check(self, what, returncode, expected=0):
        """Notes `what` as failed unless the program it ran exited with `expected`."""
        if returncode != expected:
            self.fail(f"{what} exited with status {returncode}, not {expected}")
        return returncode == expected

    def fail(self, text):
        print(f"FAILED: {text}", flush=True)
        self.steps.append(text)

    def status(self):
        """The session's exit status: 0 when every step did what it should, else 1."""
        if self.steps:
            print(f"\n{len(self.steps)} step(s) of this session failed:")
            for text in self.steps:
                print(f"  {text}")
        return 1 if self.steps else 0


def _shown_as_text(data):
    """The file's text when it is UTF-8 without control bytes other than tab and line ends."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if any(ord(c) < 32 and c not in "\t\n\r" for c in text):
        return None
    return text


def show_folder(folder, contents=True, prefix="  "):
    """Every file below `folder`, in name order at each level: JSON files pretty-printed, other
    text as it is, anything else (audio, images, PDFs) by its size only. With contents=False only
    the names and sizes. Returns False when the folder does not exist."""
    if not os.path.isdir(folder):
        return False
    for top, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            size = os.path.getsize(path)
            shown = os.path.relpath(path, folder)
            if not contents:
                print(f"{prefix}{shown} ({size} bytes)")
                continue
            with open(path, "rb") as f:
                data = f.read()
            text = _shown_as_text(data)
            if text is None:
                print(f"{prefix}{shown} ({size} bytes of binary data)")
                continue
            print(f"{prefix}{shown} ({size} bytes)")
            try:
                text = json.dumps(json.loads(text), ensure_ascii=False, indent=2)
            except json.JSONDecodeError:
                pass
            indented(text, prefix + "    ")
    return True
