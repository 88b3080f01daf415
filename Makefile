# The two set-up commands: `make run` and `make test`. `make bench` runs the benchmarks.
BUILD ?= build
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `cmake --build` as if typed at the shell: the build tool it starts must not
# take this make for its parent, or it prints every directory it enters and
# leaves; -j sets its jobs.
CMAKE_BUILD = env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL cmake --build

.PHONY: all deps configure build run test bench sanitize sanitize-thread screenshots clean

all: build

deps:
	tools/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	$(CMAKE_BUILD) $(BUILD) -j $(JOBS)

# Starts the program with the simulated acquisition device, so a live ECG shows
# without hardware. Without a display it runs offscreen. Only the program is
# built (its libraries, resources and report images come with it), not the
# test programs: `make test` builds those.
run: configure
	$(CMAKE_BUILD) $(BUILD) -j $(JOBS) --target Malvorant
	MALVORANT_DEVICE=$${MALVORANT_DEVICE:-simulated} \
	QT_QPA_PLATFORM=$${QT_QPA_PLATFORM:-$$( [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && echo xcb || echo offscreen )} \
	$(BUILD)/app/Malvorant

# The JUnit file keeps each passed test's output whole (or its head and its
# end, where its "Totals:" line is): the summary names the programs that
# skipped some of their functions.
test: build
	cd $(BUILD) && { ctest --output-on-failure -j $(JOBS) --output-junit "$(abspath $(BUILD))/ctest-results.xml" \
	    --test-output-size-passed 1048576 --test-output-truncation middle; \
	  status=$$?; "$(CURDIR)/tools/test-summary" "$(abspath $(BUILD))/ctest-results.xml"; exit $$status; }

# Every benchmark is built and run even when one fails; the end names each
# that failed to build or to run, and then the target fails.
BENCHES = $(sort $(basename $(notdir $(wildcard bench/bench_*.cpp))))
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DMALVORANT_TESTS=OFF
	@failed=""; \
	if ! $(CMAKE_BUILD) $(BENCH_BUILD) -j $(JOBS) --target benchmarks; then \
	  for b in $(BENCHES); do \
	    $(CMAKE_BUILD) $(BENCH_BUILD) -j $(JOBS) --target $$b || failed="$$failed $$b(build)"; \
	  done; \
	fi; \
	for b in $(BENCHES); do \
	  case "$$failed " in *" $$b(build) "*) continue;; esac; \
	  echo "== $$b"; \
	  $(BENCH_BUILD)/bench/$$b || failed="$$failed $$b(exit $$?)"; \
	done; \
	if [ -n "$$failed" ]; then echo "bench: failed:$$failed" >&2; exit 1; fi

# Pictures of the main window in every display state, the splash screen, each
# alert and view, the chart views and report pages, at 1280 x 800 under Xvfb
# with OpenGL forced, into $(BUILD)/screenshots.
screenshots: build
	rm -rf $(BUILD)/screenshots && mkdir -p $(BUILD)/screenshots
	xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=xcb_glx \
	  QSG_RHI_BACKEND=opengl LIBGL_ALWAYS_SOFTWARE=1 \
	  $(BUILD)/tests/app/malvorant_screenshots $(BUILD)/screenshots
	@if command -v xvfb-run >/dev/null; then $(CMAKE_BUILD) $(BUILD) -j $(JOBS) --target chart_screenshots_run; fi
	$(BUILD)/app/report/report_screenshots $(BUILD)/screenshots

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B build-asan -DMALVORANT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	$(CMAKE_BUILD) build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The DICOM front, the background upload, the bridge's DICOM flows, the
# clients under them, and the store's tests with threads (the count of older
# recordings' samples, per-thread connections, the lists while others
# commit, other programs reading meanwhile) again under ThreadSanitizer
# (suppressions: tests/tsan.supp).
TSAN_TESTS = tst_dcmcomm tst_dcmscheduler tst_dicomflows tst_dcmstorescu tst_dcmfindscu tst_dcmmovescu tst_dcmsubassoc \
	tst_samplecounter tst_fileman tst_dbman tst_sqlquerymodel tst_listconnection tst_busywait tst_pacsdeliverykill \
	tst_outsidereaders
sanitize-thread: deps
	cmake -S . -B build-tsan -DMALVORANT_SANITIZE_THREAD=ON
	$(CMAKE_BUILD) build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) build-asan build-tsan
