// The operations of `zorbel-db run`.  Each line is an operation and its
// arguments separated by single tabs; the answer is the engine's result, a
// tab, DbError, and for some operations a tab and more.  A malformed line is
// answered with "error", a tab and a message, and the run goes on.
#include "tools/zorbel-db/run.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "platform/dos/dos.h"

#include "db/database.h"
#include "db/dbname.h"

namespace {

struct Session {
    DbHandle* db = nullptr;
    IndexHandle* index = nullptr;
    std::FILE* out = nullptr;
    bool malformed = false;
};

struct Malformed {
    std::string message;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        parts.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return parts;
}

int number(const std::string& text) {
    if (text.empty()) throw Malformed{"not a number: (empty)"};
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end || errno || value < -32768 || value > 65535) throw Malformed{"not a number: " + text};
    return static_cast<int>(value);
}

void answer(Session& s, int result, const std::string& more = "", bool with_more = false) {
    std::string line = std::to_string(result) + "\t" + std::to_string(DbError);
    if (with_more) line += "\t" + more;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), s.out);
}

void need_count(const std::vector<std::string>& args, size_t count) {
    if (args.size() != count)
        throw Malformed{"expected " + std::to_string(count) + " values, got " + std::to_string(args.size())};
}

std::vector<const char*> pointers(const std::vector<std::string>& args, size_t from = 0) {
    std::vector<const char*> list;
    for (size_t i = from; i < args.size(); ++i) list.push_back(args[i].c_str());
    list.push_back(nullptr);
    return list;
}

void need_index(Session& s) {
    if (!s.db) throw Malformed{"no database is open"};
    if (!s.index) throw Malformed{"no index is selected"};
}

void need_closed(Session& s) {
    if (s.db) throw Malformed{"a database is open"};
}

// Values for an operation that takes one per key field of the index.
std::vector<const char*> key_values(Session& s, const std::vector<std::string>& args) {
    need_index(s);
    int count = ix_key_count(s.db, s.index);
    if (count >= 0) need_count(args, static_cast<size_t>(count));
    return pointers(args);
}

std::vector<const char*> record_values(Session& s, const std::vector<std::string>& args) {
    int count = s.db ? db_field_count(s.db) : -1;
    if (count >= 0) need_count(args, static_cast<size_t>(count));
    return pointers(args);
}

// Why DOS refuses to open a database's data file for writing, in its words;
// "" when it opens after all.  The engine's code 10 covers every such refusal.
std::string open_refusal(const std::string& name) {
    char path[DB_PATH_SIZE];
    std::string copy = name;
    if (!db_data_path(copy.data(), path, sizeof path)) return "";
    int handle = -1;
    const int error = dos_open(path, DOS_OPEN_READWRITE, &handle);
    if (error == DOSERR_NONE) {
        dos_close(handle);
        return "";
    }
    if (error == DOSERR_FILE_NOT_FOUND || error == DOSERR_PATH_NOT_FOUND || error == DOSERR_ACCESS_DENIED)
        return dos_error_text(error);
    return "DOS error " + std::to_string(error);
}

using Operation = std::function<void(Session&, const std::vector<std::string>&)>;

void simple(Session& s, const std::vector<std::string>& args, int (*op)(DbHandle*, IndexHandle*)) {
    need_count(args, 0);
    need_index(s);
    answer(s, op(s.db, s.index));
}

const std::map<std::string, Operation>& operations() {
    static const std::map<std::string, Operation> table = {
        {"init", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 2);
             answer(s, db_init(number(a[0]), number(a[1])));
         }},
        {"create", [](Session& s, const std::vector<std::string>& a) {
             if (a.size() < 2) throw Malformed {"create needs a name, a block size and fields"};
             need_closed(s);
             int block_size = number(a[1]);
             std::vector<const char*> fields = pointers(a, 2);
             s.db = db_create(a[0].c_str(), block_size, fields.data());
             s.index = nullptr;
             answer(s, s.db ? 1 : -1);
         }},
        {"open", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 1);
             need_closed(s);
             s.db = db_open(a[0].c_str());
             s.index = nullptr;
             if (!s.db && (DbError == DBERR_FILE || DbError == DBERR_READ_ONLY)) {
                 // The answer says why the file did not open.
                 const int error = DbError;
                 const std::string why = open_refusal(a[0]);
                 DbError = error;
                 answer(s, -1, why, !why.empty());
                 return;
             }
             answer(s, s.db ? 1 : -1);
         }},
        {"close", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 0);
             int result = db_close(s.db);
             s.db = nullptr;
             s.index = nullptr;
             answer(s, result);
         }},
        {"destroy", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 1);
             answer(s, db_destroy(a[0].c_str()));
         }},
        {"rename", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 2);
             answer(s, db_rename(a[0].c_str(), a[1].c_str()));
         }},
        {"copy", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 4);
             int block_size = number(a[3]);
             answer(s, db_copy(a[0].c_str(), a[1].c_str(), a[2] == "-" ? nullptr : a[2].c_str(), block_size));
         }},
        {"index", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 1);
             if (!s.db) throw Malformed {"no database is open"};
             IndexHandle* index = db_index(s.db, a[0].c_str());
             if (index) s.index = index;
             answer(s, index ? 1 : -1);
         }},
        {"add_index", [](Session& s, const std::vector<std::string>& a) {
             if (a.empty()) throw Malformed {"add_index needs a name"};
             std::vector<const char*> fields = pointers(a, 1);
             answer(s, db_add_index(s.db, a[0].c_str(), fields.data()));
         }},
        {"new_index_file", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 2);
             int block_size = number(a[0]), replace = number(a[1]);
             int result = db_new_index_file(s.db, block_size, replace);
             s.index = nullptr;  // every index handle was released
             answer(s, result);
         }},
        {"field_count", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 0);
             answer(s, db_field_count(s.db));
         }},
        {"add", [](Session& s, const std::vector<std::string>& a) {
             std::vector<const char*> values = record_values(s, a);
             answer(s, db_add(s.db, nullptr, values.data()));
         }},
        {"find", [](Session& s, const std::vector<std::string>& a) {
             std::vector<const char*> values = key_values(s, a);
             answer(s, ix_find(s.db, s.index, values.data()));
         }},
        {"matches", [](Session& s, const std::vector<std::string>& a) {
             std::vector<const char*> values = key_values(s, a);
             answer(s, ix_matches(s.db, s.index, values.data()));
         }},
        {"matches_prefix", [](Session& s, const std::vector<std::string>& a) {
             std::vector<const char*> values = key_values(s, a);
             answer(s, ix_matches_prefix(s.db, s.index, values.data()));
         }},
        {"first", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_first); }},
        {"last", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_last); }},
        {"next", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_next); }},
        {"prev", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_prev); }},
        {"delete", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_delete); }},
        {"mark", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_mark); }},
        {"goto_mark", [](Session& s, const std::vector<std::string>& a) { simple(s, a, ix_goto_mark); }},
        {"read", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 0);
             need_index(s);
             int count = db_field_count(s.db);
             std::vector<char> buffer(DB_MAX_RECORD + 2);
             std::vector<char*> fields(static_cast<size_t>(count > 0 ? count : 0) + 1);
             int result = ix_read(s.db, s.index, fields.data(), buffer.data(), static_cast<int>(buffer.size()));
             std::string values;
             for (int i = 0; result == 1 && i < count; ++i)
                 values += (i ? "\t" : "") + std::string(fields[static_cast<size_t>(i)] ? fields[static_cast<size_t>(i)] : "");
             answer(s, result, values, result == 1);
         }},
        {"length", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 0);
             need_index(s);
             int length = 0;
             int result = ix_record_length(s.db, s.index, &length);
             answer(s, result, std::to_string(length), true);
         }},
        {"update", [](Session& s, const std::vector<std::string>& a) {
             need_index(s);
             std::vector<const char*> values = record_values(s, a);
             answer(s, ix_update(s.db, s.index, values.data()));
         }},
        {"where", [](Session& s, const std::vector<std::string>& a) {
             need_count(a, 0);
             need_index(s);
             int32_t address = 0;
             int result = ix_current(s.db, s.index, &address);
             answer(s, result, std::to_string(result == 1 ? address : result), true);
         }},
    };
    return table;
}

}  // namespace

namespace {

// Lines from a file descriptor, read in large pieces; it can tell whether
// another line is already waiting.
struct LineReader {
    int fd = -1;
    std::string buffer;
    size_t at = 0;
    bool ended = false;

    // The next line without its newline; false at the end of the input.
    bool next(std::string* line) {
        for (;;) {
            const size_t newline = buffer.find('\n', at);
            if (newline != std::string::npos) {
                line->assign(buffer, at, newline - at);
                at = newline + 1;
                return true;
            }
            if (ended) {
                if (at >= buffer.size()) return false;
                line->assign(buffer, at, std::string::npos);
                at = buffer.size();
                return true;
            }
            buffer.erase(0, at);
            at = 0;
            char piece[1 << 16];
            const ssize_t got = read(fd, piece, sizeof piece);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ended = true;
            else buffer.append(piece, static_cast<size_t>(got));
        }
    }
    // True when another line (or the end) can be read without waiting; a
    // part of a line does not count.
    bool waiting() const {
        if (ended || buffer.find('\n', at) != std::string::npos) return true;
        pollfd one{fd, POLLIN, 0};
        return poll(&one, 1, 0) > 0;
    }
};

// The oldest change a batch may leave unwritten in the index file.
constexpr int BATCH_FLUSH_MS = 1000;

}  // namespace

int zorbel_db_run(int in, std::FILE* out) {
    Session session;
    session.out = out;
    LineReader reader;
    reader.fd = in;
    std::string line;
    while (reader.next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> parts = split_tabs(line);
        std::vector<std::string> args(parts.begin() + 1, parts.end());
        auto found = operations().find(parts[0]);
        try {
            if (found == operations().end()) throw Malformed{"unknown operation: " + parts[0]};
            found->second(session, args);
        } catch (const Malformed& malformed) {
            std::string text = "error\t" + malformed.message + "\n";
            std::fwrite(text.data(), 1, text.size(), out);
            session.malformed = true;
        }
        // The answer is written already; it leaves only after the flush.
        if (session.db) {
            if (reader.waiting()) db_flush_older(session.db, BATCH_FLUSH_MS);
            else db_flush(session.db);
        }
        std::fflush(out);
    }
    return session.malformed ? 1 : 0;
}
