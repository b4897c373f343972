#!/usr/bin/env python3
"""The speech sidecar: runs the heavy speech, speaker and voice models for the core library.

The core starts this script as a child process and speaks to it by one JSON object per line on
standard input and output (see nelva_speech/service.py for the protocol). The modules of the
package nelva_speech, beside this script, hold the protocol, the request loop, the lanes that let
requests of different streams run side by side, and the model backends.
"""

import os
import sys

# The package sits beside this script wherever the script is installed.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from nelva_speech.service import Sidecar  # noqa: E402


def main():
    Sidecar().serve(sys.stdin.buffer, sys.stdout.buffer)


if __name__ == "__main__":
    main()
