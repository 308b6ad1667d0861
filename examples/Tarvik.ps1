# Asks Tarvik whether a flight is running, or hands it a file to load.
#   .\Tarvik.ps1 -Tarvik C:\Tarvik\tarvik-native.exe -Command SimRunning
#   .\Tarvik.ps1 -Tarvik C:\Tarvik\tarvik-native.exe -Command LoadFlight -Path "C:\My Flights\Evening.fxml"
param(
    [Parameter(Mandatory)] [string] $Tarvik,
    [string] $Command = "SimRunning",
    [string] $Path
)

$start = [System.Diagnostics.ProcessStartInfo]::new($Tarvik)
$start.UseShellExecute = $false
$start.CreateNoWindow = $true
# Its one line says nothing the status does not: read it away.
$start.RedirectStandardOutput = $true
# Quotes keep a path with spaces one argument.
$start.Arguments = if ($Path) { "$Command `"$Path`"" } else { $Command }

$process = [System.Diagnostics.Process]::Start($start)
$null = $process.StandardOutput.ReadToEndAsync()
if (-not $process.WaitForExit(30000)) {
    $process.Kill()
    "no answer within 30 s"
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
