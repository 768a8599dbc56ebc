# Helpers that give every target of ours the same language level, warnings and
# include root, so a module's CMakeLists only names its sources and dependencies.

include(${CMAKE_CURRENT_LIST_DIR}/NivraTestCosts.cmake)

# -Wrestrict is off and -Wmaybe-uninitialized only warns: at -O3 GCC 12
# reports overlaps and uninitialised members inside libstdc++'s own strings
# that cannot happen (known false positives).
set(NIVRA_WARNINGS -Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND NIVRA_WARNINGS -Wno-restrict -Wno-error=maybe-uninitialized)
endif()

set(NIVRA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# The fuzzers' coverage instrumentation covers our code only; the harness
# programs add the libFuzzer runtime when they link.
set(NIVRA_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(NIVRA_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
# GCC warns that ThreadSanitizer does not model the fences in Boost.Asio's
# handler blocks; our sockets are used from one thread each.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND NIVRA_TSAN_FLAGS -Wno-tsan)
endif()

function(_nivra_common target)
  target_compile_options(${target} PRIVATE ${NIVRA_WARNINGS})
  if(NIVRA_FUZZ)
    target_compile_options(${target} PRIVATE ${NIVRA_FUZZ_FLAGS})
  elseif(NIVRA_SANITIZE)
    target_compile_options(${target} PRIVATE ${NIVRA_SANITIZER_FLAGS})
  endif()
  if(NIVRA_TSAN)
    target_compile_options(${target} PRIVATE ${NIVRA_TSAN_FLAGS})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# nivra_library(NAME [TEST_ONLY] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library without sources becomes a header-only interface target.
# TEST_ONLY marks code that only tests may link (see nivra_check_product_links).
function(nivra_library name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY NIVRA_TEST_TARGETS ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY NIVRA_PRODUCT_TARGETS ${name})
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    _nivra_common(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nivra_test(NAME SOURCES ... DEPS ...): one GoogleTest program per module,
# registered with CTest under its own name.
function(nivra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _nivra_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  nivra_test_cost(${name})
endfunction()

# nivra_embed_text(TARGET SYMBOL FILE): compiles FILE into TARGET as
# `extern const std::string_view SYMBOL` in namespace nivra::embedded, rebuilt
# whenever FILE changes.
function(nivra_embed_text target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# nivra_product(TARGET ...): programs that ship or that developers run, which
# nivra_check_product_links keeps free of test code like the libraries.
function(nivra_product)
  set_property(GLOBAL APPEND PROPERTY NIVRA_PRODUCT_TARGETS ${ARGN})
endfunction()

# Fails the configuration when a product target reaches a TEST_ONLY library
# (or GoogleTest) through its link libraries, however indirectly: test
# helpers replace operator new, plant faults and stand in for the peers, and
# none of that may end up in a program. Run once, after every target is
# defined.
function(nivra_check_product_links)
  get_property(products GLOBAL PROPERTY NIVRA_PRODUCT_TARGETS)
  get_property(tests GLOBAL PROPERTY NIVRA_TEST_TARGETS)
  list(APPEND tests GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
  foreach(product IN LISTS products)
    set(queue ${product})
    set(seen "")
    while(queue)
      list(POP_FRONT queue target)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" target "${target}")
      if(target IN_LIST seen OR NOT TARGET ${target})
        continue()
      endif()
      list(APPEND seen ${target})
      if(target IN_LIST tests)
        message(FATAL_ERROR "${product} links the test-only target ${target}")
      endif()
      get_target_property(libs ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(list IN ITEMS libs interface)
        if(${list})
          list(APPEND queue ${${list}})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()
