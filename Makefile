# The two set-up commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= 2

.PHONY: all run check-catalog test deps build clean fuzz bench bench-import bench-deep-5m long-test tsan asan

all: build

deps:
	@bash tools/deps.sh

$(BUILD)/CMakeCache.txt: | deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Every program the user starts or the program starts itself: the command
# interpreter (Dos Shell, F8, F10 on a batch file) and the installer too.
RUN_PROGRAMS = zorbel zorbel-db zorcmd zorbel_installer

# Starts the program on its own working folder as C: and the sample diskette
# as A:.  The build says one line; its output is shown only when it fails
# (and kept in $(BUILD)/run-build.log).
run: deps $(BUILD)/CMakeCache.txt
	@echo "Building zorbel, zorbel-db, zorcmd and install in $(BUILD)/ ..."
	@cmake --build $(BUILD) -j $(JOBS) --target $(RUN_PROGRAMS) >$(BUILD)/run-build.log 2>&1 || \
	  { cat $(BUILD)/run-build.log; echo "make run: the build failed (above; also in $(BUILD)/run-build.log)" >&2; exit 1; }
	@bash tools/run.sh $(BUILD)/zorbel

# Checks the catalogue that `make run` works on with zorbel-db.
check-catalog: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target zorbel-db
	@bash tools/check-catalog.sh $(BUILD)/zorbel-db

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Long randomized runs, on demand.
long-test: build
	cd $(BUILD) && ZORBEL_LONG=1 ctest --output-on-failure

# The suite under ThreadSanitizer, and under AddressSanitizer with UBSan.
tsan: deps
	cmake -S . -B build-tsan -DZORBEL_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -E terminal_tmux

asan: deps
	cmake -S . -B build-asan -DZORBEL_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp ctest --output-on-failure -E terminal_tmux

fuzz:
	@bash tools/fuzz.sh

bench: deps $(BUILD)/CMakeCache.txt
	@bash tools/bench.sh $(BUILD)

# The import of 1,000 full diskette images (made once, kept in
# $(BUILD)/bench-cache/) against one-by-one adds, SQLite and mdir.
bench-import: deps $(BUILD)/CMakeCache.txt
	@bash tools/bench.sh $(BUILD) import_bench

# The deep index at collection scale: 10,000 diskettes of 500 entries
# (5,000,000 records; about half an hour and 2 GB of disk).
bench-deep-5m: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j 2 --target deep_bench
	$(BUILD)/deep_bench --disks 10000 --entries 500 --searches 2000

clean:
	rm -rf $(BUILD)
