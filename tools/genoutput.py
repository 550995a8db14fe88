"""Writes a generator's outputs, or checks them (--check), for the tools/gen_*.py generators.

The outputs are checked in: a generator hands its texts here keyed by path below the source
tree's root. Without --check the files that differ are written (ASCII, the lines as given) and
named; with --check nothing is written, the files that differ are named on stderr and the
return value is 1.
"""

import os
import sys


def write_outputs(root, outputs, check, program, tables):
    """Writes (or with check compares) each text of outputs under root; returns the exit code.

    program names the generator in its messages; tables is what the outputs come from
    ('the table' or 'the tables').
    """
    stale = []
    for path, text in outputs.items():
        full = os.path.join(root, path)
        try:
            with open(full, encoding='ascii', newline='') as f:
                current = f.read()
        except (OSError, UnicodeDecodeError):
            current = None
        if current == text:
            continue
        stale.append(path)
        if not check:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='ascii', newline='') as f:
                f.write(text)
    if check:
        for path in stale:
            print('%s: %s differs from %s; run tools/%s.py' % (program, path, tables, program), file=sys.stderr)
        return 1 if stale else 0
    for path in stale:
        print('%s: wrote %s' % (program, path))
    return 0
