# Asks Tarvik whether a flight is running, or hands it a file to load.
#   .\Tarvik.ps1 -Tarvik C:\Tarvik\tarvik-native.exe -Command SimRunning
#   .\Tarvik.ps1 -Tarvik C:\Tarvik\tarvik-native.exe -Command LoadFlight -Path "C:\My Flights\Evening.fxml"
param(
    [Parameter(Mandatory)] [string] $Tarvik,
    [string] $Command = "SimRunning",
    [string] $Path
)

$arguments = @($Command)
# Start-Process joins its arguments with spaces: a path with spaces needs
# quotes of its own.
if ($Path) { $arguments += "`"$Path`"" }

$process = Start-Process -FilePath $Tarvik -ArgumentList $arguments -NoNewWindow -PassThru `
    -RedirectStandardOutput ([System.IO.Path]::GetTempFileName())
# Reading the handle now keeps the exit code readable after the process ends.
$null = $process.Handle
if (-not $process.WaitForExit(20000)) {
    $process.Kill()
    "no answer within 20 s"
    exit 1
}

$status = $process.ExitCode
if ($Command -eq "SimRunning") {
    switch ($status) {
        2 { "running" }
        1 { "no flight" }
        0 { "no simulator" }
        default { "unexpected status $status"; exit 1 }
    }
} else {
    switch ($status) {
        1 { "handed over" }
        0 { "no simulator" }
        default { "unexpected status $status"; exit 1 }
    }
}
