#!/usr/bin/env python3
"""Checks where the release's one time comes from when the source is not a
git checkout of its own, as when it is unpacked from a source archive.
Copies the source tree (without .git and out/) into FOLDER, configures it
for Windows without the tests and builds the smallest target that reads the
source's time, then checks:

- with no git history at all, configuring without SOURCE_DATE_EPOCH fails
  and says to set it; with it set, the build takes its time;
- building later without it fails too, and leaves the time as it was;
- inside another checkout (whose last commit is not the source's), the
  same, rather than stamping that commit's time;
- a checkout of its own gives its last commit's time.

git looks for no repository above FOLDER, wherever FOLDER lies. Prints
each step; exits non-zero on the first failure.

usage: check_source_date.py FOLDER --source SOURCE_DIR --cmake CMAKE --generator GENERATOR --toolchain FILE
       (FILE relative to the source, e.g. cmake/mingw-i686.cmake)
"""
import argparse
import os
import shutil
import subprocess
import sys

GIVEN = 1700000000      # 2023-11-14 22:13:20 UTC
STRANGER = 1000000000   # 2001-09-09 01:46:40 UTC: another checkout's last commit
OWN = 1234567890        # 2009-02-13 23:31:30 UTC: the copy's own commit


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Tree:
    def __init__(self, args):
        self.work = os.path.realpath(args.folder)
        self.source = os.path.join(self.work, "source")
        self.build = os.path.join(self.work, "build")
        self.cmake = args.cmake
        self.configure_args = ["-G", args.generator, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                               "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.source, args.toolchain)]
        # Nothing above the folder counts, not even the checkout it may lie in.
        self.environment = {key: value for key, value in os.environ.items()
                            if key != "SOURCE_DATE_EPOCH" and not key.startswith("GIT_")}
        self.environment["GIT_CEILING_DIRECTORIES"] = os.path.dirname(self.work)

    def run(self, command, epoch=None, **extra):
        environment = dict(self.environment, **extra)
        if epoch is not None:
            environment["SOURCE_DATE_EPOCH"] = str(epoch)
        return subprocess.run(command, env=environment, capture_output=True, text=True)

    def configure(self, epoch=None):
        return self.run([self.cmake, "-S", self.source, "-B", self.build] + self.configure_args, epoch)

    def build_time(self, epoch=None):
        return self.run([self.cmake, "--build", self.build, "--target", "source_date"], epoch)

    def time_file(self):
        with open(os.path.join(self.build, "source-date-epoch")) as f:
            return f.read().strip()

    def commit(self, folder, epoch):
        """Makes folder a checkout whose one commit was made at epoch."""
        dated = {"GIT_AUTHOR_DATE": "@%d +0000" % epoch, "GIT_COMMITTER_DATE": "@%d +0000" % epoch}
        for command in (["init", "--quiet"], ["add", "--all"],
                        ["-c", "user.name=Tarvik test", "-c", "user.email=test@invalid", "commit", "--quiet",
                         "--allow-empty", "--message", "a commit of its own"]):
            done = self.run(["git", "-C", folder] + command, **dated)
            expect(done.returncode == 0, "git %s in %s: %s" % (command[0], folder, done.stderr.strip()))


def refused(done, what, says):
    output = done.stdout + done.stderr
    words = " ".join(output.split())  # CMake wraps its messages
    expect(done.returncode != 0, "%s succeeded without SOURCE_DATE_EPOCH:\n%s" % (what, output[-2000:]))
    expect("SOURCE_DATE_EPOCH" in words and says in words,
           "%s failed without saying that it has no history (%r) and to set SOURCE_DATE_EPOCH:\n%s"
           % (what, says, output[-2000:]))
    print("%s without SOURCE_DATE_EPOCH: refused, saying %s" % (what, says))


def succeeded(done, what):
    expect(done.returncode == 0, "%s failed:\n%s" % (what, (done.stdout + done.stderr)[-2000:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--toolchain", required=True)
    args = parser.parse_args()

    tree = Tree(args)
    shutil.rmtree(tree.work, ignore_errors=True)
    os.makedirs(tree.work)
    shutil.copytree(args.source, tree.source, ignore=lambda folder, names: [
        name for name in names if os.path.realpath(folder) == os.path.realpath(args.source) and name in (".git", "out")])
    print("copied %s to %s, without .git and out/" % (args.source, tree.source))

    # An unpacked source archive.
    refused(tree.configure(), "configuring with no git history", "no git history of its own")
    done = tree.configure(GIVEN)
    succeeded(done, "configuring with SOURCE_DATE_EPOCH=%d" % GIVEN)
    expect(str(GIVEN) in done.stdout, "the configure step does not say the source's time:\n" + done.stdout[-2000:])
    succeeded(tree.build_time(GIVEN), "building the source's time with SOURCE_DATE_EPOCH")
    expect(tree.time_file() == str(GIVEN), "the source's time is %s, not SOURCE_DATE_EPOCH's %d"
           % (tree.time_file(), GIVEN))
    print("with SOURCE_DATE_EPOCH=%d: configured, and the build's time is %s" % (GIVEN, tree.time_file()))
    refused(tree.build_time(), "building with no git history", "no git history of its own")
    expect(tree.time_file() == str(GIVEN), "a refused build changed the source's time to " + tree.time_file())

    # The same copy inside another checkout: that commit's time is not the source's.
    tree.commit(tree.work, STRANGER)
    refused(tree.configure(), "configuring inside another checkout", "inside the checkout")
    refused(tree.build_time(), "building inside another checkout", "inside the checkout")
    expect(tree.time_file() == str(GIVEN), "a refused build changed the source's time to " + tree.time_file())

    # A checkout of its own.
    tree.commit(tree.source, OWN)
    succeeded(tree.configure(), "configuring a checkout of its own")
    succeeded(tree.build_time(), "building a checkout of its own")
    expect(tree.time_file() == str(OWN), "a checkout's time is %s, not its commit's %d" % (tree.time_file(), OWN))
    print("a checkout of its own: the build's time is its commit's, %s" % tree.time_file())
    shutil.rmtree(tree.work)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL:", failure)
        sys.exit(1)
