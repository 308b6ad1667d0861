#!/bin/sh
# Tarvik's main job on a fresh Linux machine: set up, build the 32-bit
# programs, start the simulator's stand-in under Wine, load a flight with
# tarvik-native, and show what the simulator received and the exit status.
#   scripts/demo.sh [COMMAND [PATH]]     default: LoadFlight C:\Flights\demo.fxml
set -eu
cd "$(dirname "$0")/.."
command=${1:-LoadFlight}
path=${2:-'C:\Flights\demo.fxml'}

scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target tarvik-native sim-stub >/dev/null

prefix="$PWD/out/prefix-demo"
demo="$PWD/out/demo"
mkdir -p "$demo"
rm -f "$demo/sim-stub.log" "$demo/sim-stub.out"
sh scripts/wine.sh start "$prefix"
trap 'sh scripts/wine.sh stop "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine

# The stand-in listens on the simulator's own pipe and stops after one client.
$wine out/build/win32/bin/sim-stub.exe --pipe --max-clients 1 --time-limit 60000 \
    --log "Z:$demo/sim-stub.log" </dev/null >"$demo/sim-stub.out" 2>&1 &
stub=$!
for _ in $(seq 100); do
    [ -s "$demo/sim-stub.out" ] && break
    sleep 0.2
done
# printf, not echo: sh's echo reads backslashes as escapes, which would
# halve the JSON line's and mangle a path such as C:\temp\new.fxml.
printf 'stand-in: %s\n' "$(head -n 1 "$demo/sim-stub.out")"

printf '$ tarvik-native %s %s\n' "$command" "$path"
set +e
( cd "$demo" && $wine "$OLDPWD/out/build/win32/bin/tarvik-native.exe" "$command" "$path" )
status=$?
set -e
echo
echo "exit status: $status"
wait "$stub" || true

echo "the simulator received:"
python3 - "$demo/sim-stub.log" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line)
    if "request" in entry:
        fields = ", ".join(f"{k}={v!r}" for k, v in entry.items()
                           if k not in ("ms", "connection", "request", "hex"))
        print(f"  {entry['request']}: {fields}")
        data = bytes.fromhex(entry["hex"])
        zeros = 0
        for i in range(0, len(data), 32):
            row = data[i:i + 32]
            if not any(row) and len(row) == 32:
                zeros += 32
                continue
            if zeros:
                print(f"      ... {zeros} zero bytes")
                zeros = 0
            print("      " + row.hex(" ").upper())
        if zeros:
            print(f"      ... {zeros} zero bytes")
    elif "sent" in entry:
        print(f"  (answered with {entry['sent']})")
PY
