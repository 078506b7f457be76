# Tessik: `make run` installs what is missing, builds and starts the program on a sample project;
# `make test` installs what is missing, builds and runs every test through CTest.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure configure-tsan build run test bench asan tsan fuzz clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Opens a sample scan project, written once into the build folder by the synthetic project
# generator, unless ARGS names what to open. Without a display (a headless machine) the program
# gets a virtual X server.
SAMPLE_PROJECT = $(BUILD_DIR)/sample/Sample.zemko
run: build
	@[ -f "$(SAMPLE_PROJECT)" ] || ./$(BUILD_DIR)/tests/sample-project "$(SAMPLE_PROJECT)"
	@args='$(if $(strip $(ARGS)),$(ARGS),$(abspath $(SAMPLE_PROJECT)))'; \
	if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then ./$(BUILD_DIR)/src/tessik $$args; \
	else xvfb-run -a ./$(BUILD_DIR)/src/tessik $$args; fi

# Tests that render run under a virtual X server with Mesa's software OpenGL.
test: build
	@cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# The view's benchmark draws with OpenGL: without a display it gets a virtual one. The benchmarks
# that set a stage beside CGAL are left out of the default build (CGAL is slow to compile) and
# are built here.
bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target cgal-benches
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; \
	  if [ -n "$$DISPLAY" ]; then $$b; else xvfb-run -a -s "-screen 0 1280x1024x24" $$b; fi; done

# AddressSanitizer and UndefinedBehaviorSanitizer build of everything, with its tests.
asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="-DTESSIK_SANITIZE=ON -DTESSIK_BUILD_BENCH=OFF"

# ThreadSanitizer build of the programs whose tests share the surface store between threads,
# and of the worker pool's tests.
tsan: configure-tsan
	@cmake --build build-tsan -j $(JOBS) --target test_src_storage test_src_tasks
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  xvfb-run -a ./tests/test_src_storage
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  xvfb-run -a ./tests/test_src_tasks --gtest_filter='TaskProcessor*'

configure-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DTESSIK_SANITIZE_THREAD=ON -DTESSIK_BUILD_BENCH=OFF

# Fuzzes every reader for FUZZ_SECONDS each (clang, libFuzzer, ASan and UBSan), starting from the
# saved corpora; what it finds beyond them lands in build-fuzz/corpus/<target>/.
FUZZ_SECONDS ?= 60
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang (Debian: clang and libclang-rt-14-dev)"; exit 1; }
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTESSIK_FUZZ=ON -DTESSIK_BUILD_TESTS=OFF -DTESSIK_BUILD_BENCH=OFF
	@cmake --build build-fuzz -j $(JOBS)
	@for t in $$(ls tests/fuzz/corpus); do echo "== $$t"; mkdir -p build-fuzz/corpus/$$t; \
	  ./build-fuzz/tests/fuzz/libfuzzer/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -artifact_prefix=build-fuzz/ build-fuzz/corpus/$$t tests/fuzz/corpus/$$t || exit 1; done

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
