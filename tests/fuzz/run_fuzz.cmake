# One bounded run of a fuzz target over its seed corpus: a fresh scratch
# corpus (the fuzzer writes what it finds there, never into the sources), a
# fixed seed, so that every run of the test command does the same.
#   cmake -DFUZZER=path "-DSEEDS=dir;dir..." -DWORK=dir -DRUNS=n -P run_fuzz.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -print_final_stats=1
                        -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input that failed is in ${WORK}")
endif()
