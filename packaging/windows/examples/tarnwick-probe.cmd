@echo off
rem Writes how full every drive of the servers in the program folder's
rem Pelmox.txt is, for windows_exporter's textfile collector (turn it on
rem among windows_exporter's collectors; it reads the folder set below, its
rem default); the alert rules in tarnwick-alerts.yml read the figures, and
rem warn when the file grows old. Run it from the Task Scheduler
rem as an account that may read the servers' administrative shares (its own
rem logon is the one the servers see) and may write the collector's folder,
rem for example every five minutes (one line, in a command prompt run as
rem administrator; /RP * asks for the account's password):
rem
rem   schtasks /Create /TN Tarnwick /SC MINUTE /MO 5 /RU DOMAIN\monitor /RP *
rem     /TR "\"C:\Program Files\Tarnwick\examples\tarnwick-probe.cmd\""
rem
rem The file is replaced whole once every server has answered or the bound
rem (-t) has passed, so the collector never reads half of it. Exit status 1
rem means the file was written and some server or share failed (the rules
rem see that in tarnwick_probe_success): the task has still done its work.
rem 2 (usage) and 3 (output not written) are failures of the task.
setlocal
set "program=%~dp0.."
set "collector=C:\Program Files\windows_exporter\textfile_inputs"
"%program%\tarnwick-probe.exe" --format prometheus --list "%program%\Pelmox.txt" --letters C-Z -t 240 --output "%collector%\tarnwick.prom"
if errorlevel 2 exit /b %errorlevel%
exit /b 0
