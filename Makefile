# The two commands of the README: each does all the set-up it needs.
.PHONY: demo test deps build bench dist windows

deps:
	@bash scripts/install-deps.sh

demo: deps
	@bash scripts/demo.sh

test: deps
	@bash scripts/test.sh

dist: deps
	@bash scripts/dist.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev

bench: deps
	cmake --preset release
	cmake --build --preset release
	./build/release/vantle_bench
	python3 bench/startup.py build/release/vantle
	bash scripts/engine.sh run bash -c '. <(bash scripts/standins.sh) && VANTLE_PROXY_IMAGE=$$VANTLE_E2E_PROXY_IMAGE VANTLE_MYSQL_IMAGE=$$VANTLE_E2E_MYSQL_IMAGE PATH=/usr/bin:$$PATH python3 bench/up_bench.py build/release/vantle'
	python3 bench/image_speed.py build/release/vantle
	python3 bench/engine_queries.py build/release/vantle

# vantle.exe for Windows, cross-built; scripts/windows-test.sh runs it under Wine.
windows: deps
	@bash scripts/windows-configure.sh
	cmake --build --preset windows --target vantle
