# Which tests the Windows build compiles, and the helper programs they run.
# Included from CMakeLists.txt when building for Windows. Every test left out
# here is named in scripts/windows-test.sh with the reason.

# Test support that runs POSIX programs or reads POSIX-only facts.
set(VANTLE_WINDOWS_SKIPPED_SUPPORT
  processes.cpp     # process ids and /proc
  shell.cpp         # runs /bin/sh command lines
  tree_listing.cpp  # lstat and POSIX modes
)

# Whole test programs whose subject is POSIX-only.
set(VANTLE_WINDOWS_SKIPPED_PACKAGES
  assets  # runs Morvale's shell scripts and PHP under sh
  e2e     # drives a real Docker engine on Linux
  cli     # its scripted worlds run sh, git and local TLS servers with OpenSSL
  completion  # drives the completion scripts in bash, zsh and fish
)

# Single test files whose subject is POSIX-only.
set(VANTLE_WINDOWS_SKIPPED_TESTS
  engine/exec_runner_test.cpp  # posix_spawn, process groups, sh (windows/runner_test.cpp is its twin)
  engine/interrupt_test.cpp    # POSIX signals
  engine/detect_test.cpp       # its socket probe cases listen on POSIX Unix sockets
  term/pty_test.cpp            # pseudo-terminals
  stack/context_test.cpp       # hard links, symbolic links and modes of POSIX file systems
  stack/hostile_test.cpp       # named pipes, symbolic links and modes
  stack/compose_test.cpp       # runs docker compose config through sh
  stack/render_test.cpp        # POSIX modes, the umask and resource limits
  config/keys_test.cpp         # named pipes and /dev/zero
  config/parse_test.cpp        # named pipes and /dev/zero
  config/guess_test.cpp        # symbolic links, which Windows makes only with a privilege
  config/reach_test.cpp        # symbolic links and named pipes
  catalog/catalog_file_test.cpp  # named pipes and /dev/zero
  check/crlf_test.cpp          # runs git through sh; symbolic links
)

# The helper program the Windows runner tests start, and the scripted engine
# command of the end-to-end run (scripts/windows-test.sh names it docker.exe).
add_executable(vantle_test_child ${PROJECT_SOURCE_DIR}/tests/windows/child.cpp)
target_link_libraries(vantle_test_child PRIVATE shell32)
add_executable(vantle_engine_standin ${PROJECT_SOURCE_DIR}/tests/windows/engine_standin.cpp)
# Trusts the HTTPS test server's CA in the Wine prefix of the test run.
add_executable(vantle_trust_ca ${PROJECT_SOURCE_DIR}/tests/windows/trust_ca.cpp)
target_link_options(vantle_trust_ca PRIVATE -municode)
target_link_libraries(vantle_trust_ca PRIVATE crypt32)

# Drops what cannot run on Windows from a test package's sources; empties
# the list for a package left out whole.
function(vantle_windows_tests package tests_var)
  if(package IN_LIST VANTLE_WINDOWS_SKIPPED_PACKAGES)
    set(${tests_var} "" PARENT_SCOPE)
    return()
  endif()
  set(kept)
  foreach(test ${${tests_var}})
    get_filename_component(name ${test} NAME)
    if(NOT "${package}/${name}" IN_LIST VANTLE_WINDOWS_SKIPPED_TESTS)
      list(APPEND kept ${test})
    endif()
  endforeach()
  set(${tests_var} ${kept} PARENT_SCOPE)
endfunction()

function(vantle_windows_support support_var)
  set(kept)
  foreach(source ${${support_var}})
    get_filename_component(name ${source} NAME)
    if(NOT name IN_LIST VANTLE_WINDOWS_SKIPPED_SUPPORT)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${support_var} ${kept} PARENT_SCOPE)
endfunction()
