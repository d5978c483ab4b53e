# The newcomer's commands. Everything builds through the CMake presets.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON turns every compiler warning into an error (CI builds that way).
WERROR ?= OFF
CONFIGURE = -DHUM_WERROR=$(WERROR)

.PHONY: all demo test test-optimised test-asan test-tsan fuzz bench check install package format clean

all:
	cmake --preset release $(CONFIGURE) >/dev/null
	cmake --build --preset release -j $(JOBS) --target hum manual

# Builds hum and converts a copy of the demo file in a scratch folder.
demo: all
	bash scripts/demo.sh build/release/hum examples/demo.mid

# Builds everything and runs every test.
test:
	cmake --preset debug $(CONFIGURE) >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

# The same tests built with optimisation (-O2 -g), as a distribution builds
# them; some warnings come only from the optimiser.
test-optimised:
	cmake --preset relwithdebinfo $(CONFIGURE) >/dev/null
	cmake --build --preset relwithdebinfo -j $(JOBS)
	ctest --preset relwithdebinfo -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake --preset asan $(CONFIGURE) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The same tests under ThreadSanitizer: the jobs of --jobs are threads.
test-tsan:
	cmake --preset tsan $(CONFIGURE) >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The bounded fuzz run (clang, libFuzzer).
fuzz:
	cmake --preset fuzz $(CONFIGURE) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -R fuzz

bench:
	cmake --preset bench $(CONFIGURE) >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench

# What CI runs.
check: test test-optimised test-asan test-tsan fuzz

install: all
	cmake --install build/release --prefix $(PREFIX)

# The Debian package build/package/hum_VERSION-1_amd64.deb, VERSION from
# project() in CMakeLists.txt.
package: all
	cd build/release && cpack -G DEB -B $(CURDIR)/build/package

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
