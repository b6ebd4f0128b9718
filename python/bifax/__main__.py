# SPDX-License-Identifier: MIT
"""``python3 -m bifax``: the command line (see bifax.cli)."""

import signal
import sys

try:
    from .cli import main

    status = main()
except KeyboardInterrupt:  # Ctrl-C while the program loads, or as main returns: as one later
    sys.stderr.write("bifax: interrupted\n")
    status = 130
# The outcome is settled: a Ctrl-C while the interpreter shuts down would
# only print a traceback from its own clean-up.
signal.signal(signal.SIGINT, signal.SIG_IGN)
sys.exit(status)
