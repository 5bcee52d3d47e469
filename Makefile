# Wraps CMake: make, make test, make demo, make install.
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all test demo install clean

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)

test: all
	cd $(BUILD) && ctest --output-on-failure

# Runs snapcap on the sample stream in a scratch directory that holds the
# output folder, then shows what it printed and one snapshot.
demo: all
	rm -rf $(BUILD)/demo
	mkdir -p "$(BUILD)/demo/C:/TARNVELD_STUDY/tmpDataFolder"
	cd $(BUILD)/demo && ../snapcap < ../../examples/stream.txt
	@echo "--- $(BUILD)/demo/C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-00000003.txt:"
	@cat "$(BUILD)/demo/C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-00000003.txt"

install: all
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) build-*
