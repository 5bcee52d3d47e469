# Wraps CMake: make, make test, make demo, make install, make windows,
# make sanitize, make bench.
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

MAKEFLAGS += --no-print-directory

.PHONY: all test sanitize demo install windows bench clean

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# Only the tests need GoogleTest, Python and mandoc.
test:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSNAPCAP_TESTS_REQUIRED=ON
	cmake --build $(BUILD) -j
	mandoc -Tlint -Wwarning snapcap.1
	cd $(BUILD) && ctest --output-on-failure
	tests/windows_leg.sh

# Every test again, against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
SANITIZE_ENV = SNAPCAP_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSNAPCAP_SANITIZE=ON \
		-DSNAPCAP_TESTS_REQUIRED=ON
	cmake --build build-sanitize -j
	cd build-sanitize && $(SANITIZE_ENV) ctest --output-on-failure

# The Windows .exe, cross-built with MinGW-w64 and linked statically.
windows:
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DSNAPCAP_TESTS=OFF
	cmake --build build-windows -j

# Runs snapcap on the sample stream in a scratch directory that holds the
# output folder, then shows what it printed and one snapshot.
demo: all
	rm -rf $(BUILD)/demo
	mkdir -p "$(BUILD)/demo/C:/TARNVELD_STUDY/tmpDataFolder"
	cd $(BUILD)/demo && $(abspath $(BUILD))/snapcap < $(CURDIR)/examples/stream.txt
	@echo "--- $(BUILD)/demo/C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-00000003.txt:"
	@cat "$(BUILD)/demo/C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-00000003.txt"

# Compares snapcap with cat, csplit, awk and Python; takes some minutes.
bench: all
	@for t in strace gawk mawk /usr/bin/time; do command -v $$t >/dev/null || \
		echo "bench: $$t is missing (apt-get install strace gawk mawk time)"; done
	python3 bench/bench.py $(BUILD)/snapcap $(BENCH_FLAGS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD) build-*
