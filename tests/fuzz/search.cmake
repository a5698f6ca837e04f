# One fuzz target as a CTest test (cmake -P). With SECONDS above 0 the target searches for that
# long, starting from its seed corpus; with 0 it only replays the corpus. New inputs go to a
# scratch folder that is emptied before and removed after the run: libFuzzer writes only into the
# first folder it is given, so the tracked corpus is only read, and each run starts from the seeds.
#
# -D FUZZER=<binary> -D CORPUS=<seed folder> -D SCRATCH=<folder> -D SECONDS=<n> -D OPTIONS=<a|b|...>
# HALVERO_FUZZ_SECONDS in the environment replaces a SECONDS above 0 (`make test` sets it from the
# number of cores); a target that only replays its corpus keeps doing so.

string(REPLACE "|" ";" OPTIONS "${OPTIONS}")
if(SECONDS GREATER 0 AND "$ENV{HALVERO_FUZZ_SECONDS}" MATCHES "^[0-9]+$")
  set(SECONDS $ENV{HALVERO_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
if(SECONDS GREATER 0)
  set(search -max_total_time=${SECONDS} -runs=5000000 ${SCRATCH})
else()
  set(search -runs=0)
endif()
execute_process(COMMAND ${FUZZER} ${OPTIONS} ${search} ${CORPUS} RESULT_VARIABLE result)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${result}")
endif()
