# Writes the build information source: release, the commit fixed at build
# time (may be empty), and what git says of the checkout, if it is one.
set(revision "")
set(modified "")
set(has_vcs false)
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rev_result ERROR_QUIET)
  if(rev_result EQUAL 0)
    set(has_vcs true)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
    if(status_result EQUAL 0 AND changes STREQUAL "")
      set(modified "false")
    else()
      set(modified "true")
    endif()
  else()
    set(revision "")
  endif()
endif()

if(COMPILER_ID STREQUAL "GNU")
  set(toolchain "g++ ${COMPILER_VERSION}")
elseif(COMPILER_ID MATCHES "Clang")
  set(toolchain "clang ${COMPILER_VERSION}")
else()
  set(toolchain "${COMPILER_ID} ${COMPILER_VERSION}")
endif()

set(content "// Generated at build time by cmake/build_info.cmake. Do not edit.
#include \"version/build_info.h\"

namespace vantle::version {

const BuildInfo kBuildInfo = {
    \"${RELEASE}\",
    \"${COMMIT}\",
    \"${toolchain}\",
    ${has_vcs},
    \"${revision}\",
    \"${modified}\",
};

}  // namespace vantle::version
")

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
