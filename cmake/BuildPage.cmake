# Builds the page with Vite into frontend/dist, unless dist already holds the
# build of these very inputs, then embeds dist as a C++ source. Run as a
# script:
#
#   cmake -DNPM=npm -DPAGE_DIR=frontend -DINPUT_LIST=inputs.txt -DOUT=file.cpp
#         -DFUNCTION=ns::Name -P BuildPage.cmake
#
# frontend/dist is one per clone, so every build directory (build,
# build-sanitize, build-package...) embeds the same page, and Vite runs once
# for them all rather than once each. The lock keeps one directory's Vite from
# emptying dist while another embeds it.
foreach(var NPM PAGE_DIR INPUT_LIST OUT FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildPage.cmake needs ${var}")
  endif()
endforeach()

# The inputs' contents, not their times: a checkout or a second build
# directory touches times without changing the page.
file(STRINGS ${INPUT_LIST} inputs)
set(listing "")
foreach(input IN LISTS inputs)
  file(SHA256 ${input} digest)
  string(APPEND listing "${input} ${digest}\n")
endforeach()
string(SHA256 want "${listing}")

set(state ${PAGE_DIR}/node_modules/.nivra-page)
set(dist ${PAGE_DIR}/dist)
file(MAKE_DIRECTORY ${state})
file(LOCK ${state}/lock GUARD PROCESS TIMEOUT 1800)

set(have "")
if(EXISTS ${state}/inputs.sha256 AND EXISTS ${dist}/index.html)
  file(READ ${state}/inputs.sha256 have)
endif()
if(NOT have STREQUAL want)
  file(REMOVE ${state}/inputs.sha256)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_OPTIONS ${NPM} run --silent build
    WORKING_DIRECTORY ${PAGE_DIR}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the page's build failed")
  endif()
  file(WRITE ${state}/inputs.sha256 "${want}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DOUT=${OUT} -DFUNCTION=${FUNCTION} -DROOT=${dist}
          -P ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "embedding ${dist} failed")
endif()
