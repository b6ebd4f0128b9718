# SPDX-License-Identifier: MIT
"""``python3 -m bifax``: the command line (see bifax.cli)."""

import sys

from .cli import main

sys.exit(main())
