# Shared helpers: warnings, sanitizers, tests, asset embedding.

if(DERURUZO_SANITIZE)
  list(JOIN DERURUZO_SANITIZE "," sanitizers)
  # Any finding ends the test that caused it, so a sanitizer report is always a failure.
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
endif()

if(DERURUZO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DERURUZO_FUZZ needs Clang (configure with CC=clang CXX=clang++)")
  endif()
  # Coverage feedback from every library; the fuzz targets themselves link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(deruruzo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DERURUZO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# deruruzo_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENV VAR=value ...])
# One GoogleTest executable; each test case becomes one ctest test. A test with none of the
# labels gpu, x11, pulse, e2e, tsan needs nothing but the process and is labelled `unit`.
function(deruruzo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  deruruzo_warnings(${name})
  set(labels ${T_LABELS})
  set(needs_machine ${labels})
  list(FILTER needs_machine INCLUDE REGEX "^(gpu|x11|pulse|e2e|tsan)$")
  if(NOT needs_machine)
    list(APPEND labels unit)
    add_dependencies(unit_tests ${name})
  endif()
  # Empty values would shift the property list, so only set what was given.
  set(properties LABELS "${labels}")
  if(T_ENV)
    # Several variables form one list-valued property.
    string(REPLACE ";" "\\;" env "${T_ENV}")
    list(APPEND properties ENVIRONMENT "${env}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# deruruzo_embed(TARGET SYMBOL FILE): links a byte array `SYMBOL` (and `SYMBOL_size`)
# holding FILE's content into TARGET, so the program needs no files at run time.
function(deruruzo_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# deruruzo_module(TARGET MODULE): makes MODULE's headers reachable as "MODULE/x.h" to TARGET
# and to what links it, and to nothing else. The include path is a folder of the build tree
# holding a single link to src/MODULE, so a module that includes another without linking it
# fails to compile.
function(deruruzo_module target module)
  set(dir ${CMAKE_BINARY_DIR}/include/${module})
  if(NOT IS_SYMLINK ${dir}/${module})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${module} ${dir}/${module} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${dir})
  deruruzo_warnings(${target})
endfunction()
