#!/usr/bin/env python3
"""Each file's compile commands, for the tidy target: clang-tidy reads a
file's flags from compile_commands.json, which every configure writes anew,
so each checked file gets a copy of its own commands that is rewritten only
when they change; a file's check depends on that copy alone.

It also holds the target to the files clang-tidy checks: those of
compile_commands.json whose path matches PATTERN. The configure step lists
them from the targets' sources; should the two lists ever differ, this says
how and fails.

usage: tidy_commands.py COMPILE_COMMANDS PATTERN SOURCE_DIR OUT_DIR FILE...
           writes OUT_DIR/<FILE relative to SOURCE_DIR>.commands
"""
import json
import os
import re
import sys


def main(database_path, pattern, source_dir, out_dir, *listed):
    with open(database_path) as database:
        entries = json.load(database)
    commands = {}
    for entry in entries:
        # Absolute, as the configure step lists them.
        path = entry["file"]
        if not os.path.isabs(path):
            path = os.path.normpath(os.path.join(entry["directory"], path))
        if re.search(pattern, path):
            commands.setdefault(path, []).append(entry)
    missing = sorted(set(commands) - set(listed))
    extra = sorted(set(listed) - set(commands))
    if missing or extra:
        sys.exit("tidy_commands: the tidy target's files differ from those of %s that match %s; not checked: %s; "
                 "not compiled: %s" % (database_path, pattern, " ".join(missing) or "none", " ".join(extra) or "none"))
    for path, file_entries in commands.items():
        text = json.dumps(file_entries, indent=1, sort_keys=True) + "\n"
        copy = os.path.join(out_dir, os.path.relpath(path, source_dir) + ".commands")
        try:
            with open(copy) as old:
                if old.read() == text:
                    continue
        except FileNotFoundError:
            os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "w") as new:
            new.write(text)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
