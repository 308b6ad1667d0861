#!/usr/bin/env python3
"""Checks that nothing of the build but its source reaches the release, so
that two builds of one commit give the same ZIP. Makes the package twice, as
the package target does, into two folders of its own: the second at least
two seconds later (a ZIP time's step), at another path, in a time zone
fourteen hours off UTC (another day) and with another umask. Then checks:

- the two ZIPs and their SHA256SUMS are the same, byte for byte;
- the entries are in the order of their names, and each carries the source's
  time (SOURCE_DATE_EPOCH, or the last commit's): its DOS time, in UTC, and
  its extended timestamp;
- each program's PE header carries the source's time as its link time
  (TimeDateStamp);
- no entry holds the source or build folder, the home folder, or the user's
  or host's name (names under 5 letters are not looked for: they are words).

Prints what it found; exits non-zero on the first failure.

usage: check_reproducible.py FOLDER ZIP --source SOURCE_DIR --build BUILD_DIR -- PACKAGE_COMMAND...
       (the package target's command, to which `--out FOLDER/...` is added)
"""
import argparse
import getpass
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import zipfile

EXTENDED_TIMESTAMP = 0x5455
SHORTEST_NAME = 5


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def utc(epoch):
    return "%s UTC (%d)" % (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch)), epoch)


def source_time(source):
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        return int(given), "SOURCE_DATE_EPOCH"
    found = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct %h"],
                           capture_output=True, text=True)
    expect(found.returncode == 0, "git log in %s: %s" % (source, found.stderr.strip()))
    epoch, commit = found.stdout.split()
    return int(epoch), "commit " + commit


def make(command, folder, environment, umask):
    shutil.rmtree(folder, ignore_errors=True)
    old = os.umask(umask)
    try:
        made = subprocess.run(command + ["--out", folder], env=dict(os.environ, **environment),
                              stdout=subprocess.DEVNULL)
    finally:
        os.umask(old)
    expect(made.returncode == 0, "the package command exited with %d" % made.returncode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def link_time(program):
    expect(program[:2] == b"MZ", "no MZ header")
    pe = struct.unpack_from("<I", program, 0x3C)[0]
    expect(program[pe:pe + 4] == b"PE\0\0", "no PE signature")
    return struct.unpack_from("<I", program, pe + 8)[0]


def extended_time(extra):
    """The modification time of an extended timestamp field, or None."""
    offset = 0
    while offset + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, offset)
        if kind == EXTENDED_TIMESTAMP and size >= 5 and extra[offset + 4] & 1:
            return struct.unpack_from("<I", extra, offset + 5)[0]
        offset += 4 + size
    return None


def leaks(source, build):
    """{what: text} that must not be found in what ships."""
    found = {"the source folder": source, "the build folder": build,
             "the source folder as Wine names it": "Z:" + source.replace("/", "\\")}
    home = os.path.expanduser("~")
    if home not in ("/", "") and len(home) >= SHORTEST_NAME:
        found["the home folder"] = home
    for what, name in (("the user's name", getpass.getuser()), ("the host's name", socket.gethostname())):
        if len(name) >= SHORTEST_NAME:
            found[what] = name
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("zip", help="the ZIP's file name")
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("command", nargs="+", help="the package target's command")
    args = parser.parse_args()

    epoch, origin = source_time(args.source)
    print("the source's time: %s, from %s" % (utc(epoch), origin))

    first = os.path.join(args.folder, "first")
    second = os.path.join(args.folder, "second made elsewhere, later")
    make(args.command, first, {"TZ": "UTC"}, 0o022)
    time.sleep(2.1)
    make(args.command, second, {"TZ": "Pacific/Kiritimati"}, 0o077)
    for name in (args.zip, "SHA256SUMS"):
        expect(read(os.path.join(first, name)) == read(os.path.join(second, name)),
               "%s differs between two runs of the package command" % name)
    print("made twice (TZ UTC, umask 022; 2 s later at another path, TZ UTC+14, umask 077): "
          "the same %s and SHA256SUMS" % args.zip)

    wanted = time.gmtime(epoch)[:5] + (time.gmtime(epoch)[5] // 2 * 2,)
    looked_for = leaks(os.path.realpath(args.source), os.path.realpath(args.build))
    with zipfile.ZipFile(os.path.join(first, args.zip)) as package:
        entries = package.infolist()
        names = [entry.filename for entry in entries]
        expect(names == sorted(names), "the entries are in the order %s, not by name" % names)
        for entry in entries:
            expect(entry.date_time == wanted, "%s carries the time %s, not the source's %s"
                   % (entry.filename, "%04d-%02d-%02d %02d:%02d:%02d" % entry.date_time, utc(epoch)))
            stamp = extended_time(entry.extra)
            expect(stamp == epoch, "%s's extended timestamp is %s, not the source's %s"
                   % (entry.filename, "missing" if stamp is None else utc(stamp), utc(epoch)))
            data = package.read(entry)
            if entry.filename.lower().endswith(".exe"):
                linked = link_time(data)
                expect(linked == epoch, "%s was linked at %s, not at the source's time %s "
                       "(had a commit come since the build, it would need building again)"
                       % (entry.filename, utc(linked), utc(epoch)))
            for what, text in looked_for.items():
                for encoding in ("utf-8", "utf-16-le"):
                    expect(text.encode(encoding) not in data, "%s holds %s, %r (%s)"
                           % (entry.filename, what, text, encoding))
    print("every entry, in the order of the names, carries %s; every program was linked then"
          % utc(epoch))
    print("  %s" % ", ".join(names))
    print("no entry holds %s" % "; ".join("%s %r" % item for item in looked_for.items()))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL:", failure)
        sys.exit(1)
