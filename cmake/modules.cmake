# One library per folder: every .cc except tests, benchmarks and fuzz targets; the folder's
# *_test.cc files form one test program linked against it. DEPS are the modules (and outside
# libraries) whose headers the folder's sources include themselves, higher layers first and base
# last; a module named there that no folder defines stops the configuration instead of becoming a
# bare linker flag.
function(tavix_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(modules ${M_DEPS})
  if(TAVIX_TESTS AND NOT TAVIX_FUZZ)
    list(APPEND modules ${M_TEST_DEPS})
  endif()
  foreach(dep ${modules})
    if(dep MATCHES "^tavix_")
      # Checked once every folder is read; the names are fixed now (a deferred call would
      # otherwise read the variables when it runs).
      cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL tavix_require_module [[${name}]] [[${dep}]])")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|_fuzz|_main)\\.cc$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(TAVIX_TESTS AND NOT TAVIX_FUZZ)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      add_test(NAME ${name} COMMAND ${name}_test)
      set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    endif()
  endif()
endfunction()

function(tavix_require_module user dep)
  if(NOT TARGET ${dep})
    message(FATAL_ERROR "${user} depends on the module ${dep}, which no folder defines")
  endif()
endfunction()
