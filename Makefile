# Quick start: `make run` builds tonexlat and converts the bundled example
# (and plays it into a WAV file where the chip emulator and a bank are there);
# `make test` installs the test tools it lacks (apt-get), builds and runs
# every test, also under the sanitizers.
#
# The build itself is CMake's, in build/ (and, for the tests, with warnings
# as errors, build/test/ and build/asan/); this file drives it the way GNU
# packages are driven, so that packaging tools need no instructions:
#   make / make all       the programs, the library, the tests (when GoogleTest is there)
#   make run              tonexlat alone, then converts the example
#   make test / check     every test, in build/test/ and under ASan and UBSan in build/asan/
#   make install          into $(DESTDIR)$(prefix); also install-strip
# Each tree keeps its own configuration, so going from one target to
# another rebuilds nothing that is up to date.
#   make clean / distclean
# CC, CXX, CPPFLAGS, CFLAGS, CXXFLAGS and LDFLAGS are taken from the
# environment or the command line. Given flags replace the default
# optimisation (CMake's RelWithDebInfo: -O2 -g -DNDEBUG), as in any GNU
# package; BUILD_TYPE names a CMake build type instead. The directories
# (prefix, exec_prefix, bindir, libdir, includedir, datarootdir, mandir)
# may be given to make or recorded by ./configure in config.mk, which
# this file reads. CMAKE_ARGS adds arguments to both CMake configurations.

prefix = /usr/local
exec_prefix = $(prefix)
bindir = $(exec_prefix)/bin
libdir = $(exec_prefix)/lib
includedir = $(prefix)/include
datarootdir = $(prefix)/share
mandir = $(datarootdir)/man
DESTDIR =
CMAKE_ARGS =
-include config.mk

BUILD := build
TEST_BUILD := build/test
ASAN_BUILD := build/asan
# `make -jN` sets the build's parallelism; the number of CPUs otherwise.
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc 2>/dev/null || echo 2))

given = $(filter-out default undefined,$(origin $(1)))
BUILD_TYPE ?= $(if $(call given,CFLAGS)$(call given,CXXFLAGS),None,RelWithDebInfo)

# A directory below the prefix goes to CMake relative to it, which keeps the
# installed CMake package and tonexlat.pc relocatable.
below_prefix = $(patsubst $(prefix)/%,%,$(1))

configure = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=$(2) -DTONEXLAT_WERROR=$(3) \
	$(if $(call given,CC),'-DCMAKE_C_COMPILER=$(CC)') \
	$(if $(call given,CXX),'-DCMAKE_CXX_COMPILER=$(CXX)') \
	'-DCMAKE_C_FLAGS=$(strip $(CPPFLAGS) $(CFLAGS))' \
	'-DCMAKE_CXX_FLAGS=$(strip $(CPPFLAGS) $(CXXFLAGS))' \
	'-DCMAKE_EXE_LINKER_FLAGS=$(LDFLAGS)' \
	'-DCMAKE_SHARED_LINKER_FLAGS=$(LDFLAGS)' \
	'-DCMAKE_MODULE_LINKER_FLAGS=$(LDFLAGS)' \
	'-DCMAKE_INSTALL_PREFIX=$(prefix)' \
	'-DCMAKE_INSTALL_BINDIR=$(call below_prefix,$(bindir))' \
	'-DCMAKE_INSTALL_LIBDIR=$(call below_prefix,$(libdir))' \
	'-DCMAKE_INSTALL_INCLUDEDIR=$(call below_prefix,$(includedir))' \
	'-DCMAKE_INSTALL_DATAROOTDIR=$(call below_prefix,$(datarootdir))' \
	'-DCMAKE_INSTALL_MANDIR=$(call below_prefix,$(mandir))' \
	$(CMAKE_ARGS)
# Warnings are errors in the tests' builds, not in a user's or a
# distribution's build of the programs.
configure_main = $(call configure,$(BUILD),$(BUILD_TYPE),OFF)
configure_tested = $(call configure,$(TEST_BUILD),$(BUILD_TYPE),ON)
ctest = ctest --test-dir $(1) --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: all build run test check install install-strip clean distclean

all: build

build:
	$(configure_main)
	cmake --build $(BUILD) -j $(JOBS)

run:
	$(configure_main)
	cmake --build $(BUILD) -j $(JOBS) --target tonexlat tonexlat-render
	@echo "== tonexlat examples/demo.mid $(BUILD)/demo.mus"
	@$(BUILD)/tonexlat examples/demo.mid $(BUILD)/demo.mus 2>&1; echo "== exit status $$?"
	@sh examples/show-mus.sh $(BUILD)/demo.mus
	@sh examples/render-demo.sh $(BUILD)

test:
	$(configure_tested)
	@sh tests/testtools.sh $(TEST_BUILD)/test-packages.missing $(configure_tested)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	$(call configure,$(ASAN_BUILD),Debug,ON) -DTONEXLAT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(call ctest,$(TEST_BUILD))
	$(call ctest,$(ASAN_BUILD))

check: test

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD)

install-strip: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --strip

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN_BUILD)

distclean: clean
	rm -f config.mk
