#!/usr/bin/env python3
"""The one time that reaches the release: the last commit's, or
SOURCE_DATE_EPOCH where it is set (seconds since 1970, UTC). Two builds of
the same commit thus stamp the same time into the programs' headers and the
ZIP's entries, wherever and whenever they run.

usage: source_date.py write SOURCE_DIR FILE
           FILE holds the time; it is rewritten only when the time changed,
           so that an unchanged time relinks nothing
       source_date.py link FILE COMMAND...
           runs the link COMMAND with SOURCE_DATE_EPOCH set to FILE's time:
           MinGW's ld then writes that time as the program's TimeDateStamp
"""
import os
import subprocess
import sys


def source_date(source_dir):
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        if not given.isdigit():
            sys.exit("source_date: SOURCE_DATE_EPOCH is %r, not a number of seconds" % given)
        return int(given)
    try:
        found = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True)
    except OSError as error:
        sys.exit("source_date: git cannot be run (%s); set SOURCE_DATE_EPOCH to the release's time" % error)
    if found.returncode != 0 or not found.stdout.strip().isdigit():
        sys.exit("source_date: %s is no git checkout (%s); set SOURCE_DATE_EPOCH to the release's time"
                 % (source_dir, found.stderr.strip()))
    return int(found.stdout)


def write(source_dir, path):
    text = "%d\n" % source_date(source_dir)
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


def link(path, command):
    with open(path) as f:
        epoch = f.read().strip()
    environment = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
    sys.exit(subprocess.run(command, env=environment).returncode)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 3 and sys.argv[1] == "link":
        link(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
