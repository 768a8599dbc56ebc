# Developer shortcuts; scripts/run and scripts/test are the way in.
.PHONY: build test test-sanitize fuzz tsan run clean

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

clean:
	rm -rf build build-sanitize build-release build-fuzz build-tsan
