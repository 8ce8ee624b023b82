#include "install/install.h"

#include <string>

#include "platform/dos/dos.h"
#include "platform/host/process.h"
#include "platform/terminal/stdcon.h"

namespace {

void print(const char* text) { stdcon_write(text); }

void print_times(const char* text, int times) {
    for (int i = 0; i < times; ++i) print(text);
}

// Ctrl-C at the key wait ends the installer as DOS's Ctrl-C handling ended
// a program: "^C" on the console, nothing changed.
constexpr int CTRL_C_EXIT_CODE = 130;

}  // namespace

int install_main() {
    if (!stdcon_start("install")) return 1;
    print_times("\n", 26);
    print("\n-------------------- ZORBEL HARD DISK INSTALLATION ------------------");
    print("\n.\n   Insert your Zorbel distribution diskette into DRIVE A: ...");
    print("\n.\nPress any key TO DO INSTALLATION or <CTRL-C> to ABORT...");
    const int key = stdcon_read_key();
    if (key == STDCON_KEY_CTRL_C || key < 0) {
        print("^C\n");
        stdcon_flush();
        return CTRL_C_EXIT_CODE;
    }
    print("\n.\nCreating 'ZORBEL' sub-directory on DRIVE C: ....");
    if (dos_mkdir("c:\\zorbel") != DOSERR_NONE) {
        print("\a");
        print("\nUnable to create sub-directory ...");
        print("\nPossible causes ...");
        print("\n\tZORBEL sub-directory already exists.");
        print("\n\tZORBEL program file already exists.");
        print("\n\tCorrect the problem and try again ...");
        print("\n\n\nAborting Hard Disk Installation ");
        stdcon_flush();
        return 0;
    }
    print_times("\n.", 11);
    print("\n\nCopying distribution files ... Please wait\n");
    stdcon_flush();
    dos_command("copy a:\\*.* c:\\zorbel");
    print("\n.\n.\nZorbel Hard Disk Installation completed!");
    print("\n.\nTo start Zorbel, change to the 'ZORBEL' sub-directory, and ");
    print("\n.\ttype GO and press <ENTER>.");
    print_times("\n.\n", 9);
    print("\n-END-");
    stdcon_flush();
    return 0;
}
