#!/usr/bin/env python3
"""Runs one of the front-end guide's examples against the stand-in, the way
a front end would use it, and checks what it makes of each answer:

    check_examples.py LANGUAGE EXAMPLE --program tarvik-native.exe
        --stub sim-stub.exe --loader WINE --work FOLDER [--built EXE]

LANGUAGE is batch (run by Wine's cmd.exe), cpp (EXAMPLE built for Windows,
--built, run under Wine), csharp (compiled with Mono's mcs and run by mono),
python (this interpreter) or powershell (run by pwsh when the machine has it;
otherwise only its structure and its mapping of statuses are checked). The
examples that run on Linux start the program through Wine, by a two-line
script in the work folder. Each case runs in a folder of its own whose
SimConnect.cfg points the program at a stand-in of the case's own, or at a
port nothing listens on: the cases run side by side and share nothing with
other tests but the Wine prefix.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading

FLIGHT = r"C:\Flights\An Evening Flight.fxml"

# (name, command with its arguments, the stand-in's answer or None for no
# stand-in at all, what the example must print last)
CASES = [
    ("running", ["SimRunning"], ["--answer", "event:1"], "running"),
    ("no flight", ["SimRunning"], ["--answer", "event:0"], "no flight"),
    ("no simulator", ["SimRunning"], None, "no simulator"),
    ("load with spaces", ["LoadFlight", FLIGHT], [], "handed over"),
    ("load, no simulator", ["LoadFlight", FLIGHT], None, "no simulator"),
]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Stub:
    """sim-stub.exe on a pipe of its own, for one client."""

    def __init__(self, args, name, answer, folder):
        self.log = os.path.join(folder, "sim-stub.log")
        self.pipe = name
        command = [args.loader, args.stub, "--pipe-name", name, "--log", windows_path(self.log),
                   "--max-clients", "1", "--time-limit", "60000", *answer]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        first = []
        reader = threading.Thread(target=lambda: first.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(30)
        if not first or b"listening" not in first[0]:
            self.stop()
            raise RuntimeError("the stand-in did not start: %r" % first)

    def stop(self):
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()

    def loaded_paths(self):
        paths = []
        with open(self.log, encoding="utf-8") as log:
            for line in log:
                entry = json.loads(line)
                if entry.get("request") == "flight load":
                    paths.append(entry.get("path"))
        return paths


def runner(args, folder):
    """The command line that runs the example, up to the program's path."""
    if args.language == "batch":
        # Not quoted: cmd /c would strip a leading quote together with the
        # last one on the line, the flight path's.
        return [args.loader, "cmd", "/c", windows_path(args.example), windows_path(args.program)]
    if args.language == "cpp":
        return [args.loader, args.built, windows_path(args.program)]
    wrapper = os.path.join(folder, "..", "tarvik-native")
    if args.language == "csharp":
        return ["mono", args.built, wrapper]
    if args.language == "python":
        return [sys.executable, args.example, wrapper]
    return ["pwsh", "-NoProfile", "-NonInteractive", "-File", args.example, "-Tarvik", wrapper]


def arguments_for(args, command):
    if args.language == "powershell":
        return ["-Command", command[0]] + (["-Path", command[1]] if len(command) > 1 else [])
    return command


def run_case(args, case):
    name, command, answer, expected = case
    folder = os.path.join(args.work, re.sub(r"[^a-z]+", "-", name))
    os.makedirs(folder, exist_ok=True)
    stub = None
    try:
        if answer is None:
            # A port nothing listens on, named with an address that gets no
            # fallback, so that nothing else on the machine answers instead.
            configuration = "Protocol=IPv4\nAddress=localhost\nPort=%d\n" % free_port()
        else:
            pipe = "tarvik-example-%s-%s-%d" % (args.language, os.path.basename(folder), os.getpid())
            stub = Stub(args, pipe, answer, folder)
            # Every key that picks the route, so that the documents folders'
            # files change nothing.
            configuration = "Protocol=Pipe\nAddress=.\nPort=%s\n" % pipe
        with open(os.path.join(folder, "SimConnect.cfg"), "w") as cfg:
            cfg.write("[SimConnect]\n" + configuration)
        run = subprocess.run(runner(args, folder) + arguments_for(args, command), cwd=folder,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
        lines = run.stdout.decode(errors="replace").replace("\r", "").strip().split("\n")
        problems = []
        if lines[-1] != expected:
            problems.append("printed %r, not %r (exit status %d; stderr %r)"
                            % (lines[-1], expected, run.returncode, run.stderr.decode(errors="replace")[-400:]))
        elif run.returncode != 0:
            problems.append("exit status %d" % run.returncode)
        if stub:
            stub.stop()
            loaded = stub.loaded_paths()
            if command[0] == "LoadFlight" and loaded != [command[1]]:
                problems.append("the simulator was asked to load %r, not %r" % (loaded, [command[1]]))
            stub = None
        return name, problems
    finally:
        if stub:
            stub.stop()


def check_powershell_text(path):
    """Without pwsh: the script's brackets and quotes balance, and it maps the
    statuses as the other examples do."""
    text = open(path, encoding="utf-8").read()
    problems = []
    stack, quote, at = [], None, 0
    pairs = {")": "(", "}": "{", "]": "["}
    while at < len(text):
        c = text[at]
        if quote:
            if c == "`" and quote == '"':
                at += 1
            elif c == quote:
                quote = None
        elif c == "#":
            at = text.find("\n", at)
            if at < 0:
                break
        elif c in "\"'":
            quote = c
        elif c == "`":
            at += 1
        elif c in "({[":
            stack.append(c)
        elif c in ")}]":
            if not stack or stack.pop() != pairs[c]:
                problems.append("unbalanced %r at offset %d" % (c, at))
        at += 1
    if stack or quote:
        problems.append("unclosed %r" % (quote or stack[-1]))
    switches = re.findall(r"switch \(\$status\) \{(.*?)\n    \}", text, re.S)
    mapping = [dict((int(s), w) for s, w in re.findall(r'(\d+) \{ "([^"]+)" \}', body)) for body in switches]
    wanted = [{2: "running", 1: "no flight", 0: "no simulator"}, {1: "handed over", 0: "no simulator"}]
    if mapping != wanted:
        problems.append("maps the statuses as %r, not %r" % (mapping, wanted))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("language", choices=["batch", "cpp", "csharp", "python", "powershell"])
    parser.add_argument("example")
    parser.add_argument("--program", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--loader", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--built")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if args.language == "powershell" and not shutil.which("pwsh"):
        problems = check_powershell_text(args.example)
        for problem in problems:
            print("FAIL %s: %s" % (args.example, problem))
        print("pwsh is not on this machine: %s was checked as text, not run" % args.example)
        return 1 if problems else 0
    if args.language == "csharp":
        args.built = os.path.join(args.work, "Tarvik.exe")
        subprocess.run(["mcs", "-warnaserror", "-out:" + args.built, args.example], check=True)
    with open(os.path.join(args.work, "tarvik-native"), "w") as wrapper:
        wrapper.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (args.loader, args.program))
    os.chmod(os.path.join(args.work, "tarvik-native"), 0o755)

    failed = False
    # Three at a time: the cases mostly wait, but each starts two Wine
    # processes, and the examples' own timeouts must not meet a crowded
    # processor.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for name, problems in pool.map(lambda case: run_case(args, case), CASES):
            for problem in problems:
                print("FAIL %s, %s: %s" % (args.language, name, problem))
            failed = failed or bool(problems)
            if not problems:
                print("ok   %s, %s" % (args.language, name))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
