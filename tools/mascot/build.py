#!/usr/bin/env python3
"""Writes the mascot catalogue, NelvaCore/Resources/Mascot/catalogue.json, from the character
drawings in this folder.

    tools/mascot/build.py            # writes the catalogue
    tools/mascot/build.py --check    # exit status 1 when the committed catalogue differs

The catalogue is one JSON array, one character record per line, in the compact scene format.
"""

import json
import os
import sys

# The drawings are imported from this folder; leave no byte-code caches in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import characters_a  # noqa: E402
import characters_b  # noqa: E402
import characters_c  # noqa: E402
import characters_d  # noqa: E402
from parts import MOODS  # noqa: E402

CATALOGUE = os.path.join(HERE, "..", "..", "NelvaCore", "Resources", "Mascot", "catalogue.json")


def characters():
    found = characters_a.CHARACTERS + characters_b.CHARACTERS + characters_c.CHARACTERS
    return found + characters_d.CHARACTERS


def record(character):
    out = {"n": character["n"], "id": character["id"], "name": character["name"],
           "bn": character["bn"]}
    if character.get("logo"):
        out["logo"] = True
    out["idea"] = character["idea"]
    out["moods"] = {mood: character["draw"](mood).json() for mood in MOODS}
    return out


def catalogue_text():
    lines = [json.dumps(record(c), ensure_ascii=False, separators=(",", ":"))
             for c in characters()]
    return "[\n" + ",\n".join(lines) + "\n]\n"


def main(arguments):
    text = catalogue_text()
    path = os.path.normpath(CATALOGUE)
    if arguments == ["--check"]:
        try:
            with open(path, encoding="utf-8") as f:
                committed = f.read()
        except OSError as error:
            print("mascot catalogue: cannot read %s: %s" % (path, error), file=sys.stderr)
            return 1
        if committed != text:
            print("mascot catalogue: %s differs from what tools/mascot/build.py makes; run it and "
                  "commit the result" % path, file=sys.stderr)
            return 1
        return 0
    if arguments:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote %s (%d bytes)" % (path, len(text.encode("utf-8"))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
