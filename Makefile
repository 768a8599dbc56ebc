# Developer shortcuts; scripts/run and scripts/test are the way in.
.PHONY: build test test-sanitize run bench clean

build:
	scripts/build

test:
	scripts/test

test-sanitize:
	NIVRA_SANITIZE=1 scripts/test

run:
	scripts/run

# Release build, then every benchmark: build/bench/results.md and results.json.
bench:
	scripts/bench

clean:
	rm -rf build build-sanitize build-release
