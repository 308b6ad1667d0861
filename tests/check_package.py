#!/usr/bin/env python3
"""Makes the release as the package target does, into an empty folder of its
own, and checks what a user downloads: the ZIP holds what ships, the licence
among it; unpacked, every link in every Markdown file it holds leads to a
file and heading inside it (as check_links.py checks the source tree); and
SHA256SUMS names the ZIP and verifies it with `sha256sum -c`. Exits non-zero
on the first difference.

usage: check_package.py FOLDER ZIP -- PACKAGE_COMMAND...
       (the package target's command, to which `--out FOLDER` is added)
"""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

from check_links import unpacked_links

# What ships, as the install() rules of CMakeLists.txt say: the programs, the
# README with the documents for users, the changelog, the licence, the
# sample configuration and the front-end guide's examples.
SHIPPED = {"tarvik-native.exe", "tarvik-sdk.exe", "sim-stub.exe",
           "README.md", "docs/sim-stub.md", "docs/trace.md", "docs/frontends.md", "CHANGELOG.md", "LICENSE",
           "SimConnect.cfg", "examples/tarvik.bat", "examples/Tarvik.ps1", "examples/Tarvik.cs",
           "examples/tarvik.py", "examples/tarvik.cpp"}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("zip", help="the ZIP's file name")
    parser.add_argument("command", nargs="+", help="the package target's command")
    args = parser.parse_args()

    # What an earlier run left must not pass for this run's package.
    shutil.rmtree(args.folder, ignore_errors=True)
    made = subprocess.run(args.command + ["--out", args.folder])
    expect(made.returncode == 0, "the package command exited with %d" % made.returncode)

    with zipfile.ZipFile(os.path.join(args.folder, args.zip)) as package:
        names = set(package.namelist())
        expect(names == SHIPPED, "the ZIP holds %s, not %s" % (sorted(names), sorted(SHIPPED)))
        expect(package.read("LICENSE").startswith(b"MIT License\n"), "LICENSE is not the MIT licence")
    print("%s: %s" % (args.zip, ", ".join(sorted(names))))

    # The documents are read where the user reads them: in the unpacked ZIP,
    # which carries no more than it ships.
    checked, documents, broken = unpacked_links(os.path.join(args.folder, args.zip),
                                                os.path.join(args.folder, "unpacked"))
    expect(not broken, "links that lead nowhere in the unpacked ZIP:\n  " + "\n  ".join(broken))
    print("unpacked: %d links in %d Markdown files, each to a file and heading inside it" % (checked, len(documents)))

    with open(os.path.join(args.folder, "SHA256SUMS")) as sums:
        lines = sums.read().splitlines()
    expect(len(lines) == 1 and lines[0].endswith("  " + args.zip), "SHA256SUMS reads %s" % lines)
    checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=args.folder,
                             capture_output=True, text=True)
    expect(checked.returncode == 0, "sha256sum -c: %s" % (checked.stdout + checked.stderr).strip())
    print("SHA256SUMS: %s\nsha256sum -c: %s" % (lines[0], checked.stdout.strip()))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL:", failure)
        sys.exit(1)
