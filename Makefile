# Developer entry points: `make test` installs what is missing, builds with sanitizers and runs every test.
JOBS ?= $(shell nproc)
# Many tests spend their time waiting on timers, sockets and child processes: twice as many tests as cores keep the
# cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: deps test-deps test build run clean tsan fuzz

# What building and running need (make build, make run).
deps:
	@scripts/install-deps

# That and what the tests need (make test, make tsan).
test-deps:
	@scripts/install-deps test

# The libraries compile at -Og: a third less compile time than -O1 under the sanitizers, and the tests run about as
# fast (they wait on timers, sockets, syncs and child processes more than they compute).
test: test-deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCVN_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The server in the foreground on run/cvnsrvr.ini (content in run/content, server database and logs in build/run-data),
# on 127.0.0.1:$(PORT). Enter stops it.
PORT ?= 8080
run: build
	@mkdir -p build/run-data
	$(RELEASE_DIR)/cvnsrvr -ini=$(CURDIR)/run/cvnsrvr.ini -port=$(PORT)

# The thread-heavy tests again under ThreadSanitizer (not part of `make test`).
tsan: test-deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCVN_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -R "$(TSAN_TESTS)"

clean:
	rm -rf build

# Every fuzz target under tests/fuzz for FUZZ_SECONDS each (not part of `make test`).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCVN_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build/fuzz -j $(JOBS)
	@set -e; for t in build/fuzz/fuzz_*; do \
	  name=$$(basename $$t); mkdir -p build/fuzz/corpus/$$name; \
	  seeds=""; [ -d tests/fuzz/seeds/$$name ] && seeds=tests/fuzz/seeds/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$name $$seeds 2>&1 | tail -n 3; \
	done
