# Developer shortcuts; scripts/run and scripts/test are the way in.
.PHONY: build test test-sanitize fuzz tsan run bench package package-test clean

build:
	scripts/build

test:
	scripts/test

test-sanitize:
	NIVRA_SANITIZE=1 scripts/test

# The fuzzing harnesses under libFuzzer, 10 minutes each (FUZZ_SECONDS=...).
fuzz:
	scripts/fuzz

# The threaded suites under ThreadSanitizer.
tsan:
	scripts/tsan

run:
	scripts/run

# Release build, then every benchmark: build/bench/results.md and results.json.
bench:
	scripts/bench

# The .deb, from a release build: build-package/nivra_VERSION_ARCH.deb.
package:
	scripts/package

# Builds the .deb, checks it with lintian, installs it with apt-get, starts
# Nivra from its menu entry and removes the package again (needs root).
package-test:
	scripts/package-test

clean:
	rm -rf build build-sanitize build-release build-package build-fuzz build-tsan build-shared
