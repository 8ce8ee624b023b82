// Files the program holds locked as a whole are read and written through a
// mapping of the host file.  These tests hold DOS to a plain model of the
// file's bytes and of each handle: while handles come and go and pass the
// ownership on, while other handles write and cut the file, while another
// program cuts it short, and where the host refuses to let it grow.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "tests/platform/dos_fixture.h"

namespace {

constexpr uint32_t WHOLE_FILE = 0xFFFFFFFFu;    // lock length of a whole file
constexpr uint64_t DOS_FILE_END = 0xFFFFFFFFu;  // no DOS file position lies beyond
constexpr uint32_t PART_OFFSET = 8;             // the region a partial lock takes
constexpr uint32_t PART_LENGTH = 8;
constexpr uint32_t UNLOCK_PART_LENGTH = 4;  // a partial unlock frees [0, 4)
constexpr size_t PAGE_BYTES = 4096;

// What a handle holds locked.  Every region the tests lock or keep covers
// bytes 8..15, so any two held locks overlap.
enum class Held { NONE, PART, WHOLE };

struct ModelHandle {
    int handle = -1;  // -1: closed
    int mode = DOS_OPEN_READWRITE;
    uint64_t position = 0;
    Held held = Held::NONE;
};

std::string mode_name(int mode) { return mode == DOS_OPEN_READ ? "r" : mode == DOS_OPEN_WRITE ? "w" : "rw"; }

std::vector<uint8_t> pattern_bytes(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7 + i / 251);
    return bytes;
}

// One host file on a drive, its DOS handles, and a model of both.  Every
// call does the DOS service and checks its result against the model; the
// first difference stays in `failure` and later calls do nothing.
class FileModel {
public:
    static constexpr int SLOTS = 3;
    std::vector<uint8_t> bytes;
    ModelHandle slots[SLOTS];
    uint64_t host_limit = DOS_FILE_END;  // the host writes nothing from here on
    std::string failure;

    FileModel(const TempDir& drive, const std::string& name, const std::vector<uint8_t>& contents)
        : bytes(contents), drive_(drive), name_(name), dos_path_("C:\\" + name) {
        drive_.write_file(name_, std::string(contents.begin(), contents.end()));
    }
    ~FileModel() {
        for (ModelHandle& slot : slots)
            if (slot.handle >= 0) dos_close(slot.handle);
    }
    FileModel(const FileModel&) = delete;
    FileModel& operator=(const FileModel&) = delete;

    bool ok() const { return failure.empty(); }
    std::string host_path() const { return drive_.path + "/" + name_; }

    void open(int slot, int mode) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        if (h.handle >= 0) close(slot);
        int error = dos_open(dos_path_.c_str(), mode, &h.handle);
        if (error != DOSERR_NONE) return fail("open " + mode_name(mode) + ": error " + std::to_string(error));
        h.mode = mode;
        h.position = 0;
        h.held = Held::NONE;
    }

    // dos_create on the file's path: the file is cut to nothing, whoever owns it.
    void create(int slot) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        if (h.handle >= 0) close(slot);
        int error = dos_create(dos_path_.c_str(), 0, &h.handle);
        if (error != DOSERR_NONE) return fail("create: error " + std::to_string(error));
        h.mode = DOS_OPEN_READWRITE;
        h.position = 0;
        h.held = Held::NONE;
        bytes.clear();
    }

    void close(int slot) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        int error = dos_close(h.handle);
        h = ModelHandle{};
        if (error != DOSERR_NONE) fail("close slot " + std::to_string(slot) + ": error " + std::to_string(error));
    }

    void read(int slot, size_t count) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        std::string what = describe(slot, "read", count);
        std::vector<uint8_t> got(count + 1, 0xA5);
        size_t done = 99;
        int error = dos_read(h.handle, got.data(), count, &done);
        if (h.mode == DOS_OPEN_WRITE) return expect_refused(what, error, done);
        size_t expected = h.position >= bytes.size() ? 0 : std::min<uint64_t>(count, bytes.size() - h.position);
        if (error != DOSERR_NONE || done != expected)
            return fail(what + ": error " + std::to_string(error) + ", done " + std::to_string(done) +
                        "; model: done " + std::to_string(expected));
        auto model_first = bytes.begin() + static_cast<std::ptrdiff_t>(h.position);
        auto differs = std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(done), model_first);
        if (differs.first != got.begin() + static_cast<std::ptrdiff_t>(done))
            return fail(what + ": byte at file offset " +
                        std::to_string(h.position + static_cast<uint64_t>(differs.first - got.begin())) + " is " +
                        std::to_string(*differs.first) + ", model " + std::to_string(*differs.second));
        h.position += done;
    }

    // An empty write cuts or extends the file at the handle's position.
    void write(int slot, const std::vector<uint8_t>& data) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        std::string what = describe(slot, "write", data.size());
        size_t done = 99;
        int error = dos_write(h.handle, data.data(), data.size(), &done);
        if (h.mode == DOS_OPEN_READ) return expect_refused(what, error, done);
        size_t expected = 0;
        if (data.empty()) {
            if (h.position <= host_limit) bytes.resize(h.position);
        } else if (h.position < host_limit) {
            expected = std::min<uint64_t>(data.size(), host_limit - h.position);
            if (h.position + expected > bytes.size()) bytes.resize(h.position + expected);
            std::copy_n(data.begin(), expected, bytes.begin() + static_cast<std::ptrdiff_t>(h.position));
            h.position += expected;
        }
        if (error != DOSERR_NONE || done != expected)
            fail(what + ": error " + std::to_string(error) + ", done " + std::to_string(done) + "; model: done " +
                 std::to_string(expected));
    }

    void seek(int slot, int32_t offset, int origin) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        std::string what =
            describe(slot, "seek", 0) + " by " + std::to_string(offset) + " from " + std::to_string(origin);
        int64_t base = origin == DOS_SEEK_CUR   ? static_cast<int64_t>(h.position)
                       : origin == DOS_SEEK_END ? static_cast<int64_t>(bytes.size())
                                                : 0;
        int64_t target = base + (origin == DOS_SEEK_SET ? int64_t{static_cast<uint32_t>(offset)} : offset);
        bool valid = target >= 0 && target <= static_cast<int64_t>(DOS_FILE_END);
        uint32_t position = 0;
        int error = dos_seek(h.handle, offset, origin, &position);
        if (!valid) {
            if (error != DOSERR_INVALID_FUNCTION) fail(what + ": error " + std::to_string(error) + ", model refuses");
            return;
        }
        if (error != DOSERR_NONE || position != static_cast<uint64_t>(target))
            return fail(what + ": error " + std::to_string(error) + ", position " + std::to_string(position) +
                        "; model " + std::to_string(target));
        h.position = static_cast<uint64_t>(target);
    }

    void seek_to(int slot, uint64_t position) { seek(slot, static_cast<int32_t>(position), DOS_SEEK_SET); }

    // Whole file, or the part region; refused while another handle holds a
    // lock, unless both only read.
    void lock(int slot, bool whole) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        bool refused = false;
        for (const ModelHandle& other : slots)
            if (&other != &h && other.handle >= 0 && other.held != Held::NONE &&
                (other.mode != DOS_OPEN_READ || h.mode != DOS_OPEN_READ))
                refused = true;
        int error = whole ? dos_lock(h.handle, 0, WHOLE_FILE) : dos_lock(h.handle, PART_OFFSET, PART_LENGTH);
        int expected = refused ? DOSERR_LOCK_VIOLATION : DOSERR_NONE;
        if (error != expected)
            return fail(describe(slot, whole ? "lock whole" : "lock part", 0) + ": error " + std::to_string(error) +
                        ", model " + std::to_string(expected));
        if (!refused) h.held = whole ? Held::WHOLE : std::max(h.held, Held::PART);
    }

    // Whole file, or the first bytes (the rest stays locked).
    void unlock(int slot, bool whole) {
        if (!ok()) return;
        ModelHandle& h = slots[slot];
        int error = whole ? dos_unlock(h.handle, 0, WHOLE_FILE) : dos_unlock(h.handle, 0, UNLOCK_PART_LENGTH);
        if (error != DOSERR_NONE)
            return fail(describe(slot, whole ? "unlock whole" : "unlock part", 0) + ": error " + std::to_string(error));
        h.held = whole ? Held::NONE : std::min(h.held, Held::PART);
    }

    // What another program reads from the host file.
    void check_host() {
        if (!ok()) return;
        std::string host = drive_.read_file(name_);
        if (host.size() != bytes.size())
            return fail("host file holds " + std::to_string(host.size()) + " bytes, model " +
                        std::to_string(bytes.size()));
        auto differs = std::mismatch(bytes.begin(), bytes.end(), host.begin(),
                                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
        if (differs.first != bytes.end())
            fail("host file differs from the model at offset " + std::to_string(differs.first - bytes.begin()));
    }

private:
    const TempDir& drive_;
    std::string name_;
    std::string dos_path_;

    void fail(std::string text) {
        if (failure.empty()) failure = std::move(text);
    }
    std::string describe(int slot, const char* op, size_t count) const {
        const ModelHandle& h = slots[slot];
        return std::string(op) + " slot " + std::to_string(slot) + " (" + mode_name(h.mode) + ") at " +
               std::to_string(h.position) + (count ? " count " + std::to_string(count) : "") + ", file " +
               std::to_string(bytes.size()) + " bytes";
    }
    void expect_refused(const std::string& what, int error, size_t done) {
        if (error != DOSERR_ACCESS_DENIED || done != 0)
            fail(what + ": error " + std::to_string(error) + ", done " + std::to_string(done) + "; model refuses");
    }
};

// ---- random steps ---------------------------------------------------------

using Random = std::mt19937;

size_t below(Random& random, size_t bound) {  // 0 .. bound-1, 0 when bound is 0
    return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(random);
}

bool chance(Random& random, int percent) { return static_cast<int>(below(random, 100)) < percent; }

// Where a write or a cut starts: inside, straddling the end, at it, past it
// leaving a gap, or next to a page boundary.
uint64_t pick_position(Random& random, size_t size) {
    switch (below(random, 7)) {
    case 0:
    case 1:
    case 2: return below(random, size + 1);
    case 3: return size - std::min(size, below(random, 64));
    case 4: return size;
    case 5: return size + 1 + below(random, 9000);
    default: {
        uint64_t near = below(random, size / PAGE_BYTES + 3) * PAGE_BYTES + below(random, 7);
        return near >= 3 ? near - 3 : near;
    }
    }
}

size_t pick_count(Random& random) {
    int kind = static_cast<int>(below(random, 100));
    if (kind < 70) return 1 + below(random, 64);
    if (kind < 95) return 65 + below(random, 2000);
    return 2065 + below(random, 7000);
}

std::vector<uint8_t> random_bytes(Random& random, size_t count) {
    std::vector<uint8_t> data(count);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return data;
}

int open_slot(Random& random, const FileModel& model) {
    int first = static_cast<int>(below(random, FileModel::SLOTS));
    for (int i = 0; i < FileModel::SLOTS; ++i) {
        int slot = (first + i) % FileModel::SLOTS;
        if (model.slots[slot].handle >= 0) return slot;
    }
    return -1;
}

int random_mode(Random& random) {
    static const int modes[] = {DOS_OPEN_READ, DOS_OPEN_WRITE, DOS_OPEN_READWRITE, DOS_OPEN_READWRITE,
                                DOS_OPEN_READWRITE};
    return modes[below(random, std::size(modes))];
}

void random_step(Random& random, FileModel& model) {
    int slot = open_slot(random, model);
    int op = static_cast<int>(below(random, 100));
    if (slot < 0 || op < 4) {
        slot = static_cast<int>(below(random, FileModel::SLOTS));
        model.open(slot, random_mode(random));
        return;
    }
    size_t size = model.bytes.size();
    if (size > 60000 && chance(random, 30)) {  // keep the file small enough to check often
        model.seek_to(slot, below(random, 20000));
        model.write(slot, {});
    } else if (op < 32) {
        if (chance(random, 75)) model.seek_to(slot, pick_position(random, size));
        model.write(slot, random_bytes(random, pick_count(random)));
    } else if (op < 34) {
        model.seek_to(slot, pick_position(random, size));
        model.write(slot, {});
    } else if (op < 62) {
        if (chance(random, 70)) model.seek_to(slot, below(random, size + 200));
        model.read(slot, chance(random, 5) ? 0 : pick_count(random));
    } else if (op < 70) {
        int origin = static_cast<int>(below(random, 3));
        int32_t offset = static_cast<int32_t>(below(random, 12000)) - 6000;
        if (origin == DOS_SEEK_SET) offset = static_cast<int32_t>(below(random, size + 3000));
        model.seek(slot, offset, origin);
    } else if (op < 82) {
        model.lock(slot, true);
    } else if (op < 87) {
        model.unlock(slot, true);
    } else if (op < 89) {
        model.lock(slot, false);
    } else if (op < 91) {
        model.unlock(slot, false);
    } else if (op < 98) {
        model.close(slot);
    } else {
        model.create(static_cast<int>(below(random, FileModel::SLOTS)));
    }
}

bool long_runs() {
    const char* value = std::getenv("ZORBEL_LONG");
    return value && std::string(value) == "1";
}

// Sets a host limit on file sizes (and ignores the signal it raises) for
// its lifetime, as a full disk or a quota would stop a file growing.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit_bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit small = old_limit_;
        small.rlim_cur = std::min(limit_bytes, old_limit_.rlim_cur);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_limit_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace

using DosOwnedFiles = DosDrives;

// ZORBEL_LONG=1 runs more and longer sequences; ZORBEL_SEED=n replays one.
TEST_F(DosOwnedFiles, OwnedFile_RandomStepsOnThreeHandles_AgreeWithModel) {
    const bool long_run = long_runs();
    const int seeds = long_run ? 40 : 4;
    const int steps = long_run ? 50000 : 3000;
    const char* only_seed = std::getenv("ZORBEL_SEED");
    const int first_seed = only_seed ? std::atoi(only_seed) : 1;
    const int last_seed = only_seed ? first_seed : seeds;
    for (int seed = first_seed; seed <= last_seed; ++seed) {
        Random random(static_cast<uint32_t>(seed));
        FileModel model(drive_c, "OWNED.DB", random_bytes(random, below(random, 40000)));
        model.open(0, DOS_OPEN_READWRITE);
        model.open(1, DOS_OPEN_READ);
        for (int step = 1; step <= steps; ++step) {
            random_step(random, model);
            if (step % 40 == 0) model.check_host();
            ASSERT_TRUE(model.ok()) << "seed " << seed << " step " << step << ": " << model.failure;
        }
        for (int slot = 0; slot < FileModel::SLOTS; ++slot)
            if (model.slots[slot].handle >= 0) model.close(slot);
        model.check_host();
        ASSERT_TRUE(model.ok()) << "seed " << seed << " at the end: " << model.failure;
    }
}

// Cuts that end the file in an earlier page than the one holding its known
// end.  A cut inside that last page is not seen while the file is owned (see
// dos_files.cpp): only a program ignoring the lock makes one.
TEST_F(DosOwnedFiles, OwnedFile_CutShortByAnotherProgram_ReadsAndWritesFollowTheHostFile) {
    // Slot 0 owns the file (read-write or read-only), slot 1 is another
    // read-write handle; each step positions its handle first.
    struct Step {
        int slot;
        char op;
        uint64_t at;
        size_t count;
    };  // op 'r' read, 'w' write
    struct Case {
        const char* name;
        int owner_mode;
        size_t cut_to;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"read past the cut first", DOS_OPEN_READWRITE, 100, {{0, 'r', 8192, 100}, {0, 'r', 50, 100}}},
        {"read across the cut first", DOS_OPEN_READWRITE, 100, {{0, 'r', 50, 100}, {0, 'r', 8192, 100}}},
        {"read in the cut page first", DOS_OPEN_READWRITE, 100, {{0, 'r', 1000, 100}, {0, 'r', 0, 300}}},
        {"write across the cut first", DOS_OPEN_READWRITE, 100, {{0, 'w', 50, 100}, {0, 'r', 0, 300}}},
        {"write past the cut first", DOS_OPEN_READWRITE, 100, {{0, 'w', 8192, 10}, {0, 'r', 0, 9000}}},
        {"other handle writes across the cut", DOS_OPEN_READWRITE, 100, {{1, 'w', 90, 20}, {0, 'r', 0, 300}}},
        {"cut to nothing", DOS_OPEN_READWRITE, 0, {{0, 'r', 0, 100}, {0, 'w', 0, 10}}},
        {"read-only owner reads across the cut", DOS_OPEN_READ, 100, {{0, 'r', 50, 100}, {1, 'w', 120, 10}}},
    };
    for (const Case& c : cases) {
        FileModel model(drive_c, "CUT.DB", pattern_bytes(65536, 1));
        model.open(0, c.owner_mode);
        model.open(1, DOS_OPEN_READWRITE);
        model.lock(0, true);
        model.read(0, 16);  // the file is in use through its mapping
        ASSERT_EQ(truncate(model.host_path().c_str(), static_cast<off_t>(c.cut_to)), 0);
        model.bytes.resize(c.cut_to);
        const std::vector<uint8_t> data = pattern_bytes(200, 0x80);
        for (const Step& step : c.steps) {
            model.seek_to(step.slot, step.at);
            if (step.op == 'r') model.read(step.slot, step.count);
            else model.write(step.slot, std::vector<uint8_t>(data.begin(), data.begin() + step.count));
        }
        // Later service keeps working on what the file now is.
        model.seek_to(1, 30);
        model.write(1, std::vector<uint8_t>(data.begin(), data.begin() + 40));
        model.seek_to(0, 0);
        model.read(0, 70000);
        model.seek(0, 0, DOS_SEEK_END);
        model.check_host();
        model.unlock(0, true);
        model.close(0);
        model.check_host();
        EXPECT_TRUE(model.ok()) << c.name << ": " << model.failure;
    }
}

TEST_F(DosOwnedFiles, OwnedFile_GrowthRefusedByHost_ReadsStopAtTheRealEnd) {
    // The file ends early in its fourth page; reads of FILE_BYTES + 200 stay
    // inside that page, where the mapping would not fault past the end.
    constexpr size_t FILE_BYTES = 3 * PAGE_BYTES + 100;
    struct Case {
        const char* name;
        uint64_t limit_bytes;  // what the host lets the file grow to
        uint64_t write_at;
        size_t count;
    };
    const Case cases[] = {
        {"write at the last DOS position", DOS_FILE_END, DOS_FILE_END, 10},
        {"host refuses any growth past a gap", FILE_BYTES + 50, FILE_BYTES + 100, 10},
        {"host takes part of a write", FILE_BYTES + 50, FILE_BYTES - 20, 100},
    };
    for (const Case& c : cases) {
        FileModel model(drive_c, "FULL.DB", pattern_bytes(FILE_BYTES, 1));
        model.open(0, DOS_OPEN_READWRITE);
        model.lock(0, true);
        model.seek_to(0, c.write_at);
        {
            FileSizeLimit limit(c.limit_bytes == DOS_FILE_END ? RLIM_INFINITY : static_cast<rlim_t>(c.limit_bytes));
            model.host_limit = c.limit_bytes;
            model.write(0, pattern_bytes(c.count, 0x40));
            model.host_limit = DOS_FILE_END;
        }
        model.seek_to(0, 0);
        model.read(0, FILE_BYTES + 200);
        model.seek(0, 0, DOS_SEEK_END);
        model.seek_to(0, 90);
        model.write(0, pattern_bytes(20, 0x60));
        model.seek_to(0, 0);
        model.read(0, FILE_BYTES + 200);
        model.check_host();
        EXPECT_TRUE(model.ok()) << c.name << ": " << model.failure;
    }
}
