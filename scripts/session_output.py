"""How the scripts/run sessions print: a heading per step and indented blocks of text."""


def heading(text):
    print(f"\n== {text}", flush=True)


def indented(text, prefix="  "):
    for line in text.splitlines():
        print(prefix + line)
