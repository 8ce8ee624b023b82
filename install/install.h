// The hard-disk installer's entry.
#pragma once

int install_main();
