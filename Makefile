# The two everyday commands. Both install what is missing (Debian 12), configure and build first.
#   make run   - the app against the local course-service simulator
#   make test  - the whole test suite (under Xvfb, a D-Bus session and an unlocked test keyring)
#   make bench - the benchmarks (not part of the test suite)
#   make package - the Debian package (build/hlv-zizer_<version>-<build>_<arch>.deb) and the self-contained
#                  archive (build/hlv-zizer-<version>-<build>-linux.tar.gz)
#   make fuzz  - the libFuzzer targets, built with clang in their own folder, each run for FUZZ_SECONDS
#   make screenshots - the pictures the AppStream metainfo shows (packaging/screenshots/), taken anew

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ccache keys on paths relative to the checkout, so clones in other folders (CI) reuse what was compiled here.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps configure build run run-prod test bench package screenshots sanitize fuzz clean format

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD_DIR)

# The app against the built-in (production) environment.
run-prod: build
	@$(BUILD_DIR)/bin/HLV_Zizer

test: build
	@scripts/run-tests $(BUILD_DIR)

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

package: build
	@cd $(BUILD_DIR) && cpack

# The program against the simulator's demo data on a private 1280x800 desktop, driven like the end-to-end tests.
screenshots: build
	@scripts/take-screenshots $(BUILD_DIR) packaging/screenshots

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder.
SANITIZE_DIR ?= build-asan
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer
sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)" >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 scripts/run-tests $(SANITIZE_DIR)

# The readers of outside input under libFuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer), in their
# own build folder; each target runs for FUZZ_SECONDS from the seed corpus in fuzz/corpus.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

format:
	@git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | grep -v '^tools/course-sim/' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
