# The web interface (ui/) is built with npm and Vite, then compiled into the program: the host
# tool embed_assets brotli-compresses every built file into a generated C++ table with the
# scripts' policy hashes. Target: halvero_assets, which defines embedded_assets()
# (app/config/assets.hpp).

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(OpenSSL 3 REQUIRED)

set(HALVERO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
foreach(required package.json package-lock.json index.html)
  if(NOT EXISTS ${HALVERO_UI_DIR}/${required})
    message(FATAL_ERROR "The desktop program embeds the web interface, but ${HALVERO_UI_DIR}/${required} "
                        "is missing. Restore ui/, or configure with -DHALVERO_DESKTOP=OFF to build without "
                        "the window.")
  endif()
endforeach()
find_program(HALVERO_NPM npm)
if(NOT HALVERO_NPM)
  message(FATAL_ERROR "npm (Node.js 20.19 or later) is needed to build the web interface in ui/; install "
                      "Node.js, or configure with -DHALVERO_DESKTOP=OFF.")
endif()

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${HALVERO_WARNINGS})
target_include_directories(embed_assets PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto Threads::Threads)

# Compiles the files of `dist` (an existing folder, or one that `depends` produce) into the static
# library `target`, whose generated source defines `const AssetSet& <function>()`.
function(halvero_embed_assets target dist function)
  set(output ${CMAKE_BINARY_DIR}/generated/${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_assets ${dist} ${output} --function ${function}
    DEPENDS embed_assets ${ARGN}
    COMMENT "Embedding the interface files of ${dist}"
    VERBATIM)
  add_library(${target} STATIC ${output})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${HALVERO_WARNINGS})
endfunction()

# npm ci when the lock file is newer than npm's own record of the last install
# (node_modules/.package-lock.json, rewritten by every install), so a deleted or outdated
# node_modules/ is installed again; a new build folder installs once.
set(HALVERO_UI_INSTALLED ${HALVERO_UI_DIR}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${HALVERO_UI_INSTALLED}
  COMMAND ${HALVERO_NPM} ci --no-audit --no-fund
  COMMAND ${CMAKE_COMMAND} -E touch ${HALVERO_UI_INSTALLED}
  DEPENDS ${HALVERO_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${HALVERO_UI_DIR}
  COMMENT "Installing the interface's npm packages (npm ci)"
  VERBATIM)

# npm run build into the build folder whenever a source of the interface changes.
set(HALVERO_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(HALVERO_UI_BUILT ${CMAKE_BINARY_DIR}/ui-build.stamp)
file(GLOB_RECURSE HALVERO_UI_SOURCES CONFIGURE_DEPENDS
     ${HALVERO_UI_DIR}/src/* ${HALVERO_UI_DIR}/public/*)
file(GLOB HALVERO_UI_PROJECT_FILES CONFIGURE_DEPENDS
     ${HALVERO_UI_DIR}/index.html ${HALVERO_UI_DIR}/package*.json ${HALVERO_UI_DIR}/vite.config.*
     ${HALVERO_UI_DIR}/tsconfig*.json)
# Test builds give the page its test-only entry points too (ui/src/test-hooks.ts); the switch is
# kept in a file that changes only with it, so flipping it rebuilds the interface.
if(HALVERO_TEST_HOOKS)
  set(HALVERO_UI_TEST_HOOKS 1)
else()
  set(HALVERO_UI_TEST_HOOKS 0)
endif()
set(HALVERO_UI_SWITCHES ${CMAKE_BINARY_DIR}/ui-build-switches.txt)
file(CONFIGURE OUTPUT ${HALVERO_UI_SWITCHES} CONTENT "VITE_HALVERO_TEST_HOOKS=${HALVERO_UI_TEST_HOOKS}\n")
add_custom_command(
  OUTPUT ${HALVERO_UI_BUILT}
  COMMAND ${CMAKE_COMMAND} -E env VITE_HALVERO_TEST_HOOKS=${HALVERO_UI_TEST_HOOKS}
          ${HALVERO_NPM} run build -- --outDir ${HALVERO_UI_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${HALVERO_UI_BUILT}
  DEPENDS ${HALVERO_UI_INSTALLED} ${HALVERO_UI_SOURCES} ${HALVERO_UI_PROJECT_FILES} ${HALVERO_UI_SWITCHES}
  WORKING_DIRECTORY ${HALVERO_UI_DIR}
  COMMENT "Building the web interface (npm run build)"
  VERBATIM)

halvero_embed_assets(halvero_assets ${HALVERO_UI_DIST} embedded_assets ${HALVERO_UI_BUILT})

if(HALVERO_TESTS)
  # The configuration's tests check the embedding on a small fixture folder of their own.
  set(HALVERO_ASSET_FIXTURE ${PROJECT_SOURCE_DIR}/tests/fixtures/dist-sample)
  file(GLOB_RECURSE HALVERO_ASSET_FIXTURE_FILES CONFIGURE_DEPENDS ${HALVERO_ASSET_FIXTURE}/*)
  halvero_embed_assets(halvero_fixture_assets ${HALVERO_ASSET_FIXTURE} fixture_assets ${HALVERO_ASSET_FIXTURE_FILES})

  # config_tests is declared later, by tests/; once the whole project is read, give it the
  # fixture table, a SHA-256 of its own for checking the hashes, and the tool's path for
  # checking what the tool refuses.
  function(halvero_link_config_test_fixtures)
    if(TARGET config_tests)
      target_link_libraries(config_tests PRIVATE halvero_fixture_assets OpenSSL::Crypto)
      target_compile_definitions(config_tests PRIVATE HALVERO_EMBED_ASSETS="$<TARGET_FILE:embed_assets>")
      add_dependencies(config_tests embed_assets)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL halvero_link_config_test_fixtures)
endif()
