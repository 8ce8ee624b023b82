// Files and character devices behind one kind of stream, and where the
// interpreter's standard output and input go (the console, or what a
// redirection or a pipe named).
//
// DOS's character devices answer to their names in every directory and with
// any extension: "NUL", "NUL.TXT" and "A:\SUB\NUL" all name the null device,
// so long as the directory is there ("IF EXIST A:\SUB\NUL" is the usual test
// for a directory); "PRN:" with its colon is the same as "PRN".
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos_path_split.h"
#include "platform/host/printer.h"
#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter_internal.h"

namespace {

struct DeviceName {
    const char* name;
    DeviceKind kind;
};
constexpr DeviceName DEVICE_NAMES[] = {
    {"NUL", DEVICE_NUL},  {"CON", DEVICE_CON},  {"PRN", DEVICE_PRN},  {"LPT1", DEVICE_PRN},
    {"LPT2", DEVICE_PRN}, {"LPT3", DEVICE_PRN}, {"AUX", DEVICE_AUX},  {"COM1", DEVICE_AUX},
    {"COM2", DEVICE_AUX}, {"COM3", DEVICE_AUX}, {"COM4", DEVICE_AUX}, {"CLOCK$", DEVICE_CLOCK},
};

// The last component of a path, without a device's trailing colon.
std::string last_component(std::string path) {
    if (path.size() > 2 && path.back() == ':') path.pop_back();
    return dos_path_leaf(path);
}

// Printer bytes through the printer service; a printer that is not ready
// asks Abort, Retry, Ignore as DOS's printer driver did.
int print_bytes(const char* data, size_t size) {
    while (size > 0) {
        uint8_t status = 0;
        const size_t taken = bios_printer_print_block(data, size, &status);
        data += taken;
        size -= taken;
        if (!(status & PRINTER_ERROR_BITS)) continue;
        const int code = (status & PRINTER_OUT_OF_PAPER) ? DOS_CRIT_OUT_OF_PAPER
                         : (status & PRINTER_TIME_OUT)   ? DOS_CRIT_NOT_READY
                                                         : DOS_CRIT_WRITE_FAULT;
        const DosCriticalAnswer answer = ask_critical(code, "writing device PRN");
        if (answer == DOS_CRITICAL_IGNORE) return DOSERR_NONE;
        if (answer != DOS_CRITICAL_RETRY) {
            printer_job_abandon();
            return DOSERR_WRITE_FAULT;
        }
        printer_flush();
    }
    return DOSERR_NONE;
}

}  // namespace

DeviceKind device_of(const std::string& path) {
    const std::string name = upper(last_component(path));
    const std::string base = name.substr(0, name.find('.'));
    for (const DeviceName& device : DEVICE_NAMES)
        if (base == device.name) return device.kind;
    return DEVICE_NONE;
}

const char* device_name(DeviceKind kind) {
    for (const DeviceName& device : DEVICE_NAMES)
        if (device.kind == kind) return device.name;
    return "";
}

bool device_directory_exists(const std::string& path) {
    std::string text = path;
    if (text.size() > 2 && text.back() == ':') text.pop_back();
    const std::string dir = dos_path_folder(text);
    if (dir.empty()) return true;
    if (dir.size() == 2 && dir[1] == ':') {
        const int drive = upper(dir)[0] - 'A';
        return drive >= 0 && drive < DOS_DRIVES && !current_dir_of(drive).empty();
    }
    return is_directory(
        dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':' ? dir.substr(0, dir.size() - 1) : dir);
}

int stream_open(const std::string& path, Stream* stream) {
    *stream = Stream{};
    stream->device = device_of(path);
    if (stream->device != DEVICE_NONE) return device_directory_exists(path) ? DOSERR_NONE : DOSERR_PATH_NOT_FOUND;
    return dos_open(path.c_str(), DOS_OPEN_READ, &stream->handle);
}

int stream_create(const std::string& path, bool append, Stream* stream) {
    *stream = Stream{};
    stream->device = device_of(path);
    if (stream->device != DEVICE_NONE) return device_directory_exists(path) ? DOSERR_NONE : DOSERR_PATH_NOT_FOUND;
    if (append) {
        int error = dos_open(path.c_str(), DOS_OPEN_READWRITE, &stream->handle);
        if (error == DOSERR_NONE) {
            // Appended text follows the text, not the Ctrl-Z that ends it.
            uint32_t size = 0;
            dos_seek(stream->handle, 0, DOS_SEEK_END, &size);
            if (size > 0) {
                char last = 0;
                size_t got = 0;
                dos_seek(stream->handle, -1, DOS_SEEK_END, nullptr);
                dos_read(stream->handle, &last, 1, &got);
                dos_seek(stream->handle, got == 1 && last == 0x1A ? -1 : 0, DOS_SEEK_END, nullptr);
            }
            return DOSERR_NONE;
        }
        if (error != DOSERR_FILE_NOT_FOUND) return error;
    }
    return dos_create(path.c_str(), 0, &stream->handle);
}

int stream_write(Stream& stream, const char* data, size_t size) {
    switch (stream.device) {
    case DEVICE_NONE: {
        size_t put = 0;
        const int error = dos_write(stream.handle, data, size, &put);
        if (error != DOSERR_NONE) return error;
        return put < size ? DOSERR_CANNOT_MAKE : DOSERR_NONE;
    }
    case DEVICE_CON: stdcon_write(std::string_view(data, size)); return DOSERR_NONE;
    case DEVICE_PRN: return print_bytes(data, size);
    case DEVICE_AUX: {
        // No serial port is attached: DOS's driver timed out the same way.
        const DosCriticalAnswer answer = ask_critical(DOS_CRIT_WRITE_FAULT, "writing device AUX");
        return answer == DOS_CRITICAL_IGNORE ? DOSERR_NONE : DOSERR_WRITE_FAULT;
    }
    case DEVICE_NUL:
    case DEVICE_CLOCK: return DOSERR_NONE;
    }
    return DOSERR_NONE;
}

int stream_read(Stream& stream, char* data, size_t size, size_t* got) {
    *got = 0;
    switch (stream.device) {
    case DEVICE_NONE: return dos_read(stream.handle, data, size, got);
    case DEVICE_CON:
        // Lines typed at the console until a line with Ctrl-Z (or the end).
        while (stream.pending.empty() && !stream.ended) {
            std::string line;
            const StdconRead read = stdcon_read_line(&line);
            if (read != STDCON_LINE) {
                stream.ended = true;
                if (read == STDCON_CTRL_C) return DOSERR_FAIL_ON_INT24;
                break;
            }
            const size_t eof = line.find('\x1A');
            if (eof != std::string::npos) {
                stream.pending += line.substr(0, eof);
                stream.ended = true;
            } else {
                stream.pending += line + "\r\n";
            }
        }
        *got = std::min(size, stream.pending.size());
        std::memcpy(data, stream.pending.data(), *got);
        stream.pending.erase(0, *got);
        return DOSERR_NONE;
    default: return DOSERR_NONE;  // NUL, the printer and the rest read as empty
    }
}

void stream_close(Stream& stream) {
    if (stream.device == DEVICE_NONE && stream.handle >= 0) dos_close(stream.handle);
    if (stream.device == DEVICE_PRN) printer_job_end();
    stream = Stream{};
}

// ---- the interpreter's standard output and input ----------------------------------

void out_raw(std::string_view text) {
    if (!interp.output || interp.output->device == DEVICE_CON) {
        stdcon_write(text);
        return;
    }
    stream_write(*interp.output, text.data(), text.size());
    if (!text.empty()) interp.output->last = text.back();
}

void out(const std::string& text) {
    if (!interp.output || interp.output->device == DEVICE_CON) {
        stdcon_write(text);
        return;
    }
    // Lines end in CR LF in files and on the printer, as DOS wrote them.
    std::string converted;
    converted.reserve(text.size() + 8);
    char last = interp.output->last;
    for (char c : text) {
        if (c == '\n' && last != '\r') converted += '\r';
        converted += c;
        last = c;
    }
    out_raw(converted);
}

void out_line(const std::string& text) { out(text + "\n"); }

StdconRead in_line(std::string* line) {
    if (!interp.input || interp.input->device == DEVICE_CON) return stdcon_read_line(line);
    line->clear();
    for (;;) {
        char c = 0;
        size_t got = 0;
        if (stream_read(*interp.input, &c, 1, &got) != DOSERR_NONE || got == 0 || c == 0x1A)
            return line->empty() ? STDCON_END : STDCON_LINE;
        if (c == '\n') return STDCON_LINE;
        if (c != '\r' && line->size() < 4096) *line += c;
    }
}

int in_key() {
    if (!interp.input || interp.input->device == DEVICE_CON) return stdcon_read_key();
    char c = 0;
    size_t got = 0;
    if (stream_read(*interp.input, &c, 1, &got) != DOSERR_NONE || got == 0) return -1;
    return static_cast<unsigned char>(c);
}

bool input_redirected() { return interp.input && interp.input->device != DEVICE_CON; }
