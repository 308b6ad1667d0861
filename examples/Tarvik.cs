// Asks Tarvik whether a flight is running, or hands it a file to load.
//   Tarvik.exe C:\Tarvik\tarvik-native.exe SimRunning
//   Tarvik.exe C:\Tarvik\tarvik-native.exe LoadFlight "C:\My Flights\Evening.fxml"
using System;
using System.Diagnostics;

static class Tarvik
{
    // Runs Tarvik with a command and, for a load, a path, and returns its
    // exit status, or null when it has not ended within the time (it is then
    // stopped).
    static int? Run(string tarvik, TimeSpan timeout, string command, string path = null)
    {
        var start = new ProcessStartInfo(tarvik)
        {
            UseShellExecute = false,
            CreateNoWindow = true,
            // Its one line says nothing the status does not: read it away.
            RedirectStandardOutput = true,
            // Quotes keep a path with spaces one argument. (A Windows path
            // holds no quotes, and a file's path does not end in a backslash.)
            // ArgumentList would quote by itself, but .NET Framework lacks it
            // and Mono ignores it.
            Arguments = path == null ? command : command + " \"" + path + "\"",
        };
        // To see why a run gave 0: start.Environment["TARVIK_TRACE"] = @"C:\Temp\tarvik-trace.txt";
        using (var process = Process.Start(start))
        {
            process.BeginOutputReadLine();
            if (!process.WaitForExit((int)timeout.TotalMilliseconds))
            {
                process.Kill();
                return null;
            }
            return process.ExitCode;
        }
    }

    static int Main(string[] args)
    {
        string tarvik = args[0], command = args[1];
        int? status = Run(tarvik, TimeSpan.FromSeconds(30), command, args.Length > 2 ? args[2] : null);
        string answer;
        if (status == null)
            answer = "no answer within 30 s";
        else if (command == "SimRunning")
            answer = status == 2 ? "running" : status == 1 ? "no flight" : status == 0 ? "no simulator" : null;
        else
            answer = status == 1 ? "handed over" : status == 0 ? "no simulator" : null;
        Console.WriteLine(answer ?? "unexpected status " + status);
        return answer != null && status != null ? 0 : 1;
    }
}
