REM start the letter writer
LETTERS.EXE
