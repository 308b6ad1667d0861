"""Asks Tarvik whether a flight is running, or hands it a file to load.

    python tarvik.py C:\\Tarvik\\tarvik-native.exe SimRunning
    python tarvik.py C:\\Tarvik\\tarvik-native.exe LoadFlight "C:\\My Flights\\Evening.fxml"
"""
import subprocess
import sys


def run_tarvik(tarvik, *arguments, timeout=30):
    """Tarvik's exit status, or None when it had not ended within the timeout
    seconds (it is then stopped). Each argument is quoted as needed, so a path
    with spaces stays one."""
    try:
        # To see why a run gave 0, add env=dict(os.environ, TARVIK_TRACE=r"C:\Temp\tarvik-trace.txt").
        return subprocess.run([tarvik, *arguments], stdout=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return None


SIM_RUNNING = {2: "running", 1: "no flight", 0: "no simulator"}
LOAD = {1: "handed over", 0: "no simulator"}


def main():
    tarvik, command, *path = sys.argv[1:]
    status = run_tarvik(tarvik, command, *path)
    if status is None:
        print("no answer within 30 s")
        return 1
    answer = (SIM_RUNNING if command == "SimRunning" else LOAD).get(status)
    print(answer or "unexpected status %d" % status)
    return 0 if answer else 1


if __name__ == "__main__":
    sys.exit(main())
