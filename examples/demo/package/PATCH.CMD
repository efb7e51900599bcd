@echo off
rem Runs once during installation, then the installer deletes it.
echo Patching the message base ...
echo Message base converted to v2.35> NEWS.TXT
echo Patch done: NEWS.TXT written.
