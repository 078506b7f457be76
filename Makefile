# Tessik: `make run` installs what is missing, builds and starts the program on a sample project;
# `make test` installs what is missing, builds and runs every test through CTest.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The virtual X server of headless runs. -noreset keeps it up between clients: by default it resets
# whenever its last client leaves, and a program connecting during the reset fails to open the display.
XVFB = xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"

.PHONY: deps configure configure-tsan build run test check-units bench asan tsan fuzz clean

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
	else $(XVFB) ./$(BUILD_DIR)/src/tessik $$args; fi

# Tests that render run under a virtual X server with Mesa's software OpenGL. Every program the
# tests run stops at the first report of undefined behaviour (tests/CMakeLists.txt); the report
# names its place with the calls that led there.
test: build
	@cd $(BUILD_DIR) && UBSAN_OPTIONS=print_stacktrace=1 $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 900

# Every unit compiles on its own, as a build without batches (TESSIK_UNITY_BUILD=OFF) compiles
# it: each source a batch includes is checked for its syntax alone, with its batch's flags and
# without the precompiled header (tools/unitCheck.py), again only when it or a header it reads
# changed.
check-units: build
	@python3 tools/unitCheck.py $(BUILD_DIR)
	@ninja -C $(BUILD_DIR)/unit-check -j $(JOBS)

# The view's benchmark draws with OpenGL: without a display it gets a virtual one. The benchmark
# programs, and the comparisons with slow-to-compile peer libraries (CGAL), are built here only.
bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benches bench-peers
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; \
	  if [ -n "$$DISPLAY" ]; then $$b; else $(XVFB) $$b; fi; done

# AddressSanitizer and UndefinedBehaviorSanitizer build of everything (GCC), with every test.
# Leak detection stays on: tests/lsan.supp names the outside libraries whose blocks live until
# the process ends, so a leak of ours still fails; tests/ubsan.supp names the one type report
# that lies inside oneTBB's own headers. The sanitized programs keep Mesa's OpenGL driver loaded to
# the end (tools/sanitize/keepOpenGlDriver.cpp), so that its blocks are seen under its name.
# intercept_tls_get_addr=0: GCC 12's leak checker notes each thread's block of a dlopen'd
# library's thread-local storage (libLLVM's, loaded by Mesa's driver) inside __tls_get_addr and
# guesses the block's bounds from a header that glibc 2.18 and older put before it. Newer glibc
# takes the block from malloc: when it starts 16 bytes past a page boundary (one of 256 places
# for its 48-byte chunk) the checker takes AddressSanitizer's own chunk header for those bounds,
# scans from an address such as 0x45f0 and stops with "Tracer caught signal 11" at exit (once in
# most runs of the whole suite, in any program that draws). Not noted, nothing is lost: it reaches
# the blocks through glibc's table of them, which hangs off the thread's own storage, so what they
# hold is still seen as reachable and a leak of ours still fails.
asan:
	@$(MAKE) build BUILD_DIR=build-asan CMAKE_FLAGS="-DTESSIK_SANITIZE=ON -DTESSIK_BUILD_BENCH=OFF"
	@cd build-asan && \
	  LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0" \
	  UBSAN_OPTIONS="suppressions=$(CURDIR)/tests/ubsan.supp:print_stacktrace=1" \
	  $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 900

# ThreadSanitizer build of every test program whose code runs on several threads: the
# registration, reconstruction (all of it: its steps run on several threads in their own tests),
# mesh stages, the UV atlas (its searches and its charts' layouts on several threads), the
# texturing stage (with the photo decoding on several threads) and the parts runner
# (oneTBB), the thread-safe document, hooks and owner-checked lock, the scanner's cloud sampler and
# RANSAC, and the services the worker pool drives: the worker pool and its save and processing
# tasks, the loader, the model storage, the processor, the registry and the surface store (stages
# against the window). It builds with clang.
# oneTBB's runtime is built with the detector from the Debian source of the installed libtbb-dev
# (tools/sanitize/instrumentedOneTbb.sh, once, into build-tsan/onetbb): Debian's own runtime hands
# tasks to its workers through atomics the detector cannot see, and the only way to quiet the
# reports that follow would be to suppress every report from a worker thread, ours with them.
# OpenCV's parallel loops would hide their hand-backs the same way inside Debian's libopencv_core:
# the program and the test programs of this build run them through OpenCV's own oneTBB back end
# compiled with the detector (tools/sanitize/instrumentedOpenCvLoops.cpp), so that no report about
# a task context needs suppressing. Libraries built without the detector (Mesa's driver, GDAL):
# ignore_noninstrumented_modules keeps their own calls of memcpy and the like out of the reports,
# GDAL's locks are suppressed by name in tests/tsan.supp, and what the OpenGL driver reads and
# writes of our memory our code records itself (platform/driverAccess.h). Our locks are std::mutex, which the detector
# sees: a QMutex is taken and given back inside Qt's uninstrumented library whenever it is
# contended, so the detector would see its locked sections as unordered.
TSAN_TESTS = test_qelta-base_algorithms test_qelta-base_algorithms_registration \
  test_qelta-base_algorithms_reconstruction test_qelta-base_algorithms_mesh \
  test_qelta-base_algorithms_atlas test_qelta-base_algorithms_texture test_qelta-base_platform test_qelta-base_types \
  test_scanner_clouds test_scanner_matching test_src_loader test_src_model test_src_processing \
  test_src_services test_src_storage test_src_tasks
# The processing program's whole-pipeline runs (a full-size reconstruction, registration and
# texturing on the worker pool) take far too long under the detector, and their stages run in the
# algorithm programs above; its processor, pool, refusal and dispatcher tests run here, and so do
# both registration stages on small projects (frames on all threads, scans side by side, group
# pairs in parallel).
TSAN_FILTER_test_src_processing = ProcessorFixture.*:ProcessorRefusedByThePool.*:StageDispatcher.*:BuildTriMeshFromArrays.*:RegistrationStages.*:CompleteRegistration.*:RegistrationRepeats.*
# The photo tables that measure a decoding's peak memory in a child under 4 GB of address space
# measure the detector's own allocator and shadow under it (a 16384 x 16384 JPEG 2000 peaked at
# twice its estimate); they run in the plain and the ASan builds, and the decoders' threads run
# in the other cases here.
TSAN_FILTER_test_qelta-base_types = *:-*FourGigabytes*
TSAN_FILTER_test_qelta-base_algorithms_texture = *:-*FourGigabytes*
TSAN_OPTIONS_ALL = halt_on_error=1 ignore_noninstrumented_modules=1 suppressions=$(CURDIR)/tests/tsan.supp
tsan: configure-tsan
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@cd build-tsan && $(foreach t,$(TSAN_TESTS),echo "== $(t)" && \
	  TSAN_OPTIONS="$(TSAN_OPTIONS_ALL)" $(XVFB) ./tests/$(t) --gtest_brief=1 \
	    --gtest_filter='$(or $(TSAN_FILTER_$(t)),*)' &&) true

configure-tsan: deps
	@bash tools/install-deps.sh clang
	@JOBS=$(JOBS) bash tools/sanitize/instrumentedOneTbb.sh build-tsan/onetbb
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTESSIK_SANITIZE_THREAD=ON -DTESSIK_BUILD_BENCH=OFF -DTBB_DIR=$(CURDIR)/build-tsan/onetbb/install/lib/cmake/TBB

# Fuzzes every reader for FUZZ_SECONDS each (clang, libFuzzer, ASan and UBSan), starting from the
# saved corpora, each under the memory limit its target's budget implies (tests/fuzz/fuzzTargets.h);
# what it finds beyond them lands in build-fuzz/corpus/<target>/.
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash tools/install-deps.sh clang
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTESSIK_FUZZ=ON -DTESSIK_BUILD_TESTS=OFF -DTESSIK_BUILD_BENCH=OFF
	@cmake --build build-fuzz -j $(JOBS)
	@for t in $$(ls tests/fuzz/corpus); do echo "== $$t"; mkdir -p build-fuzz/corpus/$$t; \
	  ./build-fuzz/tests/fuzz/libfuzzer/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=build-fuzz/ build-fuzz/corpus/$$t tests/fuzz/corpus/$$t || exit 1; done

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
