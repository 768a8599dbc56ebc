# Developer shortcuts; scripts/run and scripts/test are the way in.
.PHONY: build test test-sanitize run clean

build:
	scripts/build

test:
	scripts/test

test-sanitize:
	NIVRA_SANITIZE=1 scripts/test

run:
	scripts/run

clean:
	rm -rf build build-sanitize build-release
