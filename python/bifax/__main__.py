# SPDX-License-Identifier: MIT
"""``python3 -m bifax``: the command line (see bifax.cli)."""

import sys

try:
    from .cli import main
except KeyboardInterrupt:  # Ctrl-C while the program loads: as one later
    sys.stderr.write("bifax: interrupted\n")
    sys.exit(130)

sys.exit(main())
