# Shared helpers: warnings, tests, asset embedding.

function(deruruzo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# deruruzo_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENV VAR=value ...])
# One GoogleTest executable; each test case becomes one ctest test.
function(deruruzo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  deruruzo_warnings(${name})
  # Empty values would shift the property list, so only set what was given.
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    # Several variables form one list-valued property.
    string(REPLACE ";" "\\;" env "${T_ENV}")
    list(APPEND properties ENVIRONMENT "${env}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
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
