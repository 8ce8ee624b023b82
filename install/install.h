// The hard-disk installer: makes C:\ZORBEL and copies the distribution
// diskette in drive A: into it through the command interpreter.
#pragma once

int install_main();
