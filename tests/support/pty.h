// A pseudo-terminal of 80 x 25 for tests of what reaches a terminal: the
// program side as two FILEs, the terminal side read without blocking.
#pragma once

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

struct TestPty {
    int master = -1;
    FILE* slave_out = nullptr;
    FILE* slave_in = nullptr;
    TestPty() {
        int slave = -1;
        struct winsize size = {25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
        slave_out = fdopen(dup(slave), "w");
        slave_in = fdopen(slave, "r");
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~TestPty() {
        if (slave_out) std::fclose(slave_out);
        if (slave_in) std::fclose(slave_in);
        if (master >= 0) close(master);
    }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;
    bool ok() const { return master >= 0 && slave_out && slave_in; }
    // Everything the program sent to the terminal so far.
    std::string drain() {
        std::string out;
        char buf[4096];
        for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) break;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // What a user types; false when the terminal did not take it all.
    bool send(const std::string& bytes) {
        return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
};
