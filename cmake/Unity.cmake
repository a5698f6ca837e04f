# Batched compilation for the test and fuzz trees (`make test` turns it on): each library and
# test binary is compiled as a few translation units of up to eight files each, so the headers
# and the templates its files share are parsed and instantiated once a batch instead of once a
# file. On a two-core machine this roughly halves a clean build. The release tree keeps one unit
# per file (fast rebuilds of one file, and every file still compiles on its own there).
#
# What it asks of the code: names in a file's anonymous namespace differ from those of the other
# files of its folder (a clash is a compile error, never a silent change).
option(HALVERO_UNITY "Compile each library and test binary in batches of files" OFF)

function(halvero_unity target)
  if(NOT HALVERO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ takes a batched file for a header and warns of every coroutine frame and type that
    # uses its anonymous namespace; the warning means nothing inside one translation unit.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
