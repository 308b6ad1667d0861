#!/usr/bin/env python3
"""The one time that reaches the release: the last commit's, or
SOURCE_DATE_EPOCH where it is set (seconds since 1970, UTC). Two builds of
the same commit thus stamp the same time into the programs' headers and the
ZIP's entries, wherever and whenever they run.

A source folder with no git history of its own (an unpacked source archive,
or a copy that lies inside some other checkout, whose last commit is not
its own) has no time of its own: without SOURCE_DATE_EPOCH it is refused,
rather than stamped with the build's time or a stranger's commit.

usage: source_date.py show SOURCE_DIR
           prints the time and where it comes from (the configure step)
       source_date.py write SOURCE_DIR FILE
           FILE holds the time; it is rewritten only when the time changed,
           so that an unchanged time relinks nothing
       source_date.py link FILE COMMAND...
           runs the link COMMAND with SOURCE_DATE_EPOCH set to FILE's time:
           MinGW's ld then writes that time as the program's TimeDateStamp
"""
import os
import subprocess
import sys
import time


NO_HISTORY = ("source_date: %s has no git history of its own (%s), so the release would carry no time of its "
              "source; set SOURCE_DATE_EPOCH to the release's time (seconds since 1970, UTC), such as its "
              "tag's commit time")


def git(source_dir, *arguments):
    try:
        found = subprocess.run(["git", "-C", source_dir] + list(arguments), capture_output=True, text=True)
    except OSError as error:
        sys.exit(NO_HISTORY % (source_dir, "git cannot be run: %s" % error))
    if found.returncode != 0:
        sys.exit(NO_HISTORY % (source_dir, found.stderr.strip() or "git %s failed" % arguments[0]))
    return found.stdout.strip()


def source_date(source_dir):
    """(seconds since 1970, where they come from)."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        if not given.isdigit():
            sys.exit("source_date: SOURCE_DATE_EPOCH is %r, not a number of seconds" % given)
        return int(given), "SOURCE_DATE_EPOCH"
    # git looks for a repository in the folders above too: only one whose top
    # is the source folder itself holds the source's history. (git says where
    # the folder lies in it, which no two spellings of a path can confuse.)
    top, _, inside = git(source_dir, "rev-parse", "--show-toplevel", "--show-prefix").partition("\n")
    if inside:
        sys.exit(NO_HISTORY % (source_dir, "it lies inside the checkout %s, as %s" % (top, inside)))
    epoch = git(source_dir, "log", "-1", "--format=%ct %h")
    seconds, commit = epoch.split()
    return int(seconds), "the last commit, " + commit


def show(source_dir):
    epoch, origin = source_date(source_dir)
    print("%d (%s, %s)" % (epoch, time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(epoch)), origin))


def write(source_dir, path):
    text = "%d\n" % source_date(source_dir)[0]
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
    if len(sys.argv) == 3 and sys.argv[1] == "show":
        show(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 3 and sys.argv[1] == "link":
        link(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
