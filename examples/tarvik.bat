@echo off
rem Asks Tarvik whether a flight is running, or hands it a file to load.
rem   tarvik.bat TARVIK.EXE SimRunning
rem   tarvik.bat TARVIK.EXE LoadFlight "C:\My Flights\Evening.fxml"
rem A batch file cannot stop a program after a time; Tarvik ends by itself
rem within the times the front-end guide gives.
setlocal
set "TARVIK=%~1"
set "COMMAND=%~2"
rem %3 keeps its quotes, so a path with spaces stays one argument.
"%TARVIK%" %COMMAND% %3 >nul
set STATUS=%ERRORLEVEL%

if not "%COMMAND%"=="SimRunning" goto load
if %STATUS%==2 echo running& exit /b 0
if %STATUS%==1 echo no flight& exit /b 0
if %STATUS%==0 echo no simulator& exit /b 0
echo unexpected status %STATUS%& exit /b 1

:load
if %STATUS%==1 echo handed over& exit /b 0
if %STATUS%==0 echo no simulator& exit /b 0
echo unexpected status %STATUS%& exit /b 1
