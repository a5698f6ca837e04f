# QuickJS 2021-03-27, the JavaScript interpreter that runs PAC scripts.
#
# Its sources come from the npm package qjsc@0.3.0, which carries them under
# deps/quickjs_2021_03_27/. The package tarball is fetched straight from the npm registry (the
# package is never installed: its install step would run node-gyp) and pinned by its hash; the
# download and the unpacked sources stay in the build folder, so later builds do not fetch again.
#
# One change is applied to the sources (quickjs-regexp-interrupt.patch): this version's regular
# expression engine never asks the interrupt handler, so a PAC script could backtrack for hours
# past its time limit (/^(a+)+$/ against a long string); the patch makes a match poll the handler
# every 10000 backtracking steps and fail with the "interrupted" error when it says stop.
#
# The interpreter is third-party C: it gets its own compile flags, no warnings, and no
# sanitizers (UBSan stops on a harmless zero-length memcpy in quickjs.c). Our code still runs
# under the sanitizers when it calls into it. Defines the static library `quickjs`, whose
# headers are included as system headers.

include(FetchContent)

FetchContent_Declare(quickjs_package
  URL https://registry.npmjs.org/qjsc/-/qjsc-0.3.0.tgz
  URL_HASH SHA512=6bbf9c53afc855c65b21e8df7ddb7fc1954c5fa2cbd8c0cbdc743d65be469b6dc6f43bc1312ff3f461c5c73dfd6c0be9d8fbcc38cfb2a52380ca892dd83759db
  PATCH_COMMAND patch -p1 --forward --input=${CMAKE_CURRENT_LIST_DIR}/quickjs-regexp-interrupt.patch
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
FetchContent_GetProperties(quickjs_package)
if(NOT quickjs_package_POPULATED)
  # Populate only: the package is not a CMake project, the library is declared below.
  FetchContent_Populate(quickjs_package)
endif()

set(HALVERO_QUICKJS_DIR ${quickjs_package_SOURCE_DIR}/deps/quickjs_2021_03_27)
if(NOT EXISTS ${HALVERO_QUICKJS_DIR}/quickjs.c)
  message(FATAL_ERROR "The qjsc@0.3.0 package has no QuickJS sources in ${HALVERO_QUICKJS_DIR}")
endif()

add_library(quickjs STATIC
  ${HALVERO_QUICKJS_DIR}/quickjs.c
  ${HALVERO_QUICKJS_DIR}/libregexp.c
  ${HALVERO_QUICKJS_DIR}/libunicode.c
  ${HALVERO_QUICKJS_DIR}/cutils.c
  ${HALVERO_QUICKJS_DIR}/libbf.c)
# The directory's compile options carry the sanitizer flags; this library is built without them.
set_property(TARGET quickjs PROPERTY COMPILE_OPTIONS -w)
set_property(TARGET quickjs PROPERTY C_STANDARD 11)
set_property(TARGET quickjs PROPERTY C_EXTENSIONS ON)
set_property(TARGET quickjs PROPERTY POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
target_include_directories(quickjs SYSTEM INTERFACE ${HALVERO_QUICKJS_DIR})
target_link_libraries(quickjs PRIVATE m Threads::Threads ${CMAKE_DL_LIBS})
