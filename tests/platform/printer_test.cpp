#include "platform/host/printer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/host/platform.h"

#include "tests/support/temp_dir.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Printer : public ::testing::Test {
protected:
    TempDir folder;
    void use(PrinterDestination::Kind kind, const std::string& target, uint32_t timeout_ms = 300) {
        PlatformSettings settings;
        settings.printer = {kind, target};
        settings.printer_timeout_ms = timeout_ms;
        platform_use_settings(settings);
    }
    ~Printer() override { platform_use_settings(PlatformSettings{}); }
    // Prints every byte the way the printer layer does: a byte with an
    // error status is not given again; the status is asked until ready.
    static uint8_t print_all(const std::string& bytes) {
        for (char c : bytes) {
            const uint8_t status = bios_printer_print(static_cast<uint8_t>(c));
            if (status & PRINTER_ERROR_BITS) return status;
        }
        return PRINTER_READY;
    }
};

TEST(PrinterDestination_Parse_KindsAndRefusals, Table) {
    struct Case {
        const char* text;
        bool ok;
        PrinterDestination::Kind kind;
        const char* target;
    };
    const Case cases[] = {
        {"file:/tmp/out.prn", true, PrinterDestination::FILE, "/tmp/out.prn"},
        {"device:/dev/usb/lp0", true, PrinterDestination::DEVICE, "/dev/usb/lp0"},
        {"|lp -d labels -o raw", true, PrinterDestination::COMMAND, "lp -d labels -o raw"},
        {"file:", false, PrinterDestination::FILE, ""},
        {"|  ", false, PrinterDestination::FILE, ""},
        {"/dev/lp0", false, PrinterDestination::FILE, ""},
        {"lpt1:", false, PrinterDestination::FILE, ""},
    };
    for (const Case& c : cases) {
        PrinterDestination d;
        std::string error;
        EXPECT_EQ(printer_parse_destination(c.text, &d, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("DOSPRINTER"), std::string::npos) << c.text;
            continue;
        }
        EXPECT_EQ(d.kind, c.kind) << c.text;
        EXPECT_EQ(d.target, c.target) << c.text;
    }
}

TEST_F(Printer, FileJob_EveryByteOnce_OneWritePerBufferPlusFirstAndLast) {
    const std::string path = folder.path + "/out.prn";
    use(PrinterDestination::FILE, path);
    std::string bytes;
    for (size_t i = 0; i < 2 * PRINTER_BUFFER_BYTES + PRINTER_BUFFER_BYTES / 2; ++i)
        bytes += static_cast<char>(i % 251);
    EXPECT_EQ(print_all(bytes), PRINTER_READY);
    EXPECT_EQ(bios_printer_status(), PRINTER_READY);
    EXPECT_EQ(printer_job_end(), PRINTER_READY);
    EXPECT_EQ(read_file(path), bytes);
    // The first byte alone, then each full buffer, then the rest at the end.
    EXPECT_EQ(printer_counters().writes, 1 + 2 + 1);
    EXPECT_EQ(printer_counters().jobs, 1);
    // A second job appends.
    EXPECT_EQ(print_all("AB"), PRINTER_READY);
    EXPECT_EQ(printer_job_end(), PRINTER_READY);
    EXPECT_EQ(read_file(path), bytes + "AB");
    EXPECT_EQ(printer_counters().jobs, 2);
}

TEST_F(Printer, FullDisk_FirstByte_OutOfPaperAndIoError) {
    use(PrinterDestination::FILE, "/dev/full");
    EXPECT_EQ(bios_printer_status(), PRINTER_READY);  // idle: nothing tried yet
    EXPECT_EQ(bios_printer_print('A'), PRINTER_OUT_OF_PAPER | PRINTER_IO_ERROR);
    EXPECT_EQ(bios_printer_status(), PRINTER_OUT_OF_PAPER | PRINTER_IO_ERROR);
    printer_job_abandon();
    EXPECT_EQ(bios_printer_status(), PRINTER_READY);
}

// A destination that cannot be opened at first and can later: the byte the
// host refused goes out once, and printing carries on with the next one.
TEST_F(Printer, DestinationRecovers_HeldByteSentOnce) {
    const std::string dir = folder.path + "/later";
    use(PrinterDestination::FILE, dir + "/out.prn");
    EXPECT_EQ(bios_printer_print('A'), PRINTER_IO_ERROR);
    EXPECT_EQ(bios_printer_status(), PRINTER_IO_ERROR);
    std::filesystem::create_directory(dir);
    EXPECT_EQ(bios_printer_status(), PRINTER_READY);
    EXPECT_EQ(print_all("BC"), PRINTER_READY);
    EXPECT_EQ(printer_job_end(), PRINTER_READY);
    EXPECT_EQ(read_file(dir + "/out.prn"), "ABC");
}

TEST_F(Printer, Command_ReadsJob_BytesArriveAtJobEnd) {
    const std::string path = folder.path + "/piped.prn";
    use(PrinterDestination::COMMAND, "cat > '" + path + "'");
    EXPECT_EQ(print_all(std::string("AB\0\x1BW\0", 6)), PRINTER_READY);
    EXPECT_EQ(printer_job_end(), PRINTER_READY);
    EXPECT_EQ(read_file(path), std::string("AB\0\x1BW\0", 6));
}

TEST_F(Printer, Command_ExitsAtOnce_IoError) {
    use(PrinterDestination::COMMAND, "exit 3");
    uint8_t status = print_all("AB");
    if (!(status & PRINTER_ERROR_BITS)) status = printer_job_end();
    EXPECT_EQ(status, PRINTER_IO_ERROR);
    printer_job_abandon();
}

TEST_F(Printer, Command_CannotStart_IoErrorNotHang) {
    use(PrinterDestination::COMMAND, "exec /nonexistent/printer-command");
    uint8_t status = print_all("AB");
    if (!(status & PRINTER_ERROR_BITS)) status = printer_job_end();
    EXPECT_EQ(status, PRINTER_IO_ERROR);
    printer_job_abandon();
}

// A command that fails on its first run, at the end of the job (it exits
// non-zero, or is still running at the time-out) or half-way (it stops
// reading): each try the user asks for runs it again from the first byte,
// and the run that succeeds gets every byte once.
TEST_F(Printer, CommandFailsOnce_Retry_RunsJobAgainWholeOnce) {
    struct Case {
        const char* name;
        const char* first_run;  // what the command does the first time
    } cases[] = {
        {"exits non-zero at the end", "cat > /dev/null; exit 1"},
        {"killed at the time-out", "cat > /dev/null; exec sleep 5"},
        {"stops reading half-way", "head -c 100 > /dev/null; exit 1"},
    };
    std::string bytes;
    for (size_t i = 0; i < 3 * PRINTER_BUFFER_BYTES; ++i) bytes += static_cast<char>('a' + i % 26);
    // As in the program: a pipe nobody reads is an error, not a signal.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    for (const Case& c : cases) {
        const std::string out = folder.path + "/out.prn", marker = folder.path + "/ran";
        std::filesystem::remove(out);
        std::filesystem::remove(marker);
        use(PrinterDestination::COMMAND,
            std::string("if [ -e '") + marker + "' ]; then cat > '" + out + "'; else touch '" + marker + "'; " +
                c.first_run + "; fi",
            1000);
        // As the printing layer does: it waits while the printer is busy, a
        // refused byte is not given again, and each not-ready status is a
        // prompt the user answers with Enter.
        int prompts = 0;
        for (char ch : bytes) {
            uint8_t status = bios_printer_print(static_cast<uint8_t>(ch));
            while (status == PRINTER_SELECTED) status = bios_printer_status();
            while ((status & PRINTER_ERROR_BITS) && prompts < 10) {
                ++prompts;
                printer_retry();
                status = bios_printer_status();
            }
        }
        uint8_t status = printer_job_end();
        while ((status & PRINTER_ERROR_BITS) && prompts < 10) {
            ++prompts;
            printer_retry();
            status = printer_job_end();
        }
        EXPECT_EQ(status, PRINTER_READY) << c.name;
        EXPECT_EQ(prompts, 1) << c.name;
        EXPECT_TRUE(read_file(out) == bytes) << c.name << ": " << read_file(out).size() << " bytes";
        printer_job_abandon();
    }
    sigaction(SIGPIPE, &before, nullptr);
}

// Nobody reads the pipe: once it is full the printer is busy, and the
// status turns to time-out after the set time instead of staying busy.
TEST_F(Printer, PipeNobodyReads_BusyThenTimeOut) {
    use(PrinterDestination::COMMAND, "exec sleep 30", 200);
    std::string bytes(200 * 1024, 'x');
    uint8_t status = PRINTER_READY;
    size_t sent = 0;
    for (; sent < bytes.size() && status == PRINTER_READY; ++sent) {
        bios_printer_print('x');
        status = bios_printer_status();
    }
    EXPECT_LT(sent, bytes.size());
    int busy_polls = 0;
    while (status == PRINTER_SELECTED) {
        ++busy_polls;
        status = bios_printer_status();
    }
    EXPECT_EQ(status, PRINTER_TIME_OUT | PRINTER_SELECTED);
    EXPECT_GE(busy_polls, 2);
    printer_job_abandon();
    EXPECT_EQ(bios_printer_status(), PRINTER_READY);
}

}  // namespace
