# The third-party libraries of the Windows build, under the names the Linux build finds them by,
# so that the modules' own lists stay the same on both systems. TAVIX_WINDOWS_DEPS is the folder
# that scripts/windows-deps.sh prints (static libraries built from Debian's source packages).
set(TAVIX_WINDOWS_DEPS "" CACHE PATH "Third-party libraries built for Windows")
if(NOT EXISTS "${TAVIX_WINDOWS_DEPS}/done")
  message(FATAL_ERROR "No third-party libraries at '${TAVIX_WINDOWS_DEPS}': build with scripts/build-windows.sh")
endif()
set(deps ${TAVIX_WINDOWS_DEPS})

function(tavix_imported name)
  cmake_parse_arguments(I "" "" "INCLUDE;LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${I_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${I_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${I_DEFINES}")
endfunction()

# Header-only libraries come from the build machine's Debian packages; only their own folder is
# taken, never the system's other headers.
set(header_dir ${CMAKE_BINARY_DIR}/windows-headers)
file(COPY /usr/include/nlohmann DESTINATION ${header_dir})
tavix_imported(nlohmann_json::nlohmann_json INCLUDE ${header_dir})

tavix_imported(PkgConfig::UTF8PROC INCLUDE ${deps}/include LIBS ${deps}/lib/libutf8proc.a
               DEFINES UTF8PROC_STATIC)
tavix_imported(PkgConfig::RE2 INCLUDE ${deps}/include LIBS ${deps}/lib/libre2.a)
tavix_imported(CURL::libcurl INCLUDE ${deps}/include
               LIBS "${deps}/lib/libcurl.a;ws2_32;crypt32;bcrypt;secur32;advapi32"
               DEFINES CURL_STATICLIB)
tavix_imported(PkgConfig::HTTPLIB INCLUDE ${deps}/include LIBS "ws2_32;mswsock")

# tree-sitter's core, from the npm package that the Linux build's grammar also comes from.
set(ts_dir ${CMAKE_SOURCE_DIR}/node_modules/tree-sitter/vendor/tree-sitter/lib)
if(NOT EXISTS ${ts_dir}/src/lib.c)
  message(FATAL_ERROR "tree-sitter's sources are missing at ${ts_dir}: run scripts/setup.sh")
endif()
add_library(tree_sitter_core STATIC ${ts_dir}/src/lib.c)
target_include_directories(tree_sitter_core PUBLIC ${ts_dir}/include PRIVATE ${ts_dir}/src)
target_compile_options(tree_sitter_core PRIVATE -w)
add_library(PkgConfig::TREESITTER ALIAS tree_sitter_core)

if(TAVIX_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own build names the targets GTest::gtest, GTest::gmock, ... as the installed package does.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
