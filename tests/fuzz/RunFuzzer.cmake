# Runs the state fuzzer for SECONDS over a fresh copy of CORPUS in WORK_DIR, so that the inputs it
# finds never land in the source tree. What it finds failing is left in WORK_DIR/artifacts.
foreach(variable FUZZER CORPUS DICTIONARY WORK_DIR SECONDS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "RunFuzzer.cmake needs -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/corpus ${WORK_DIR}/artifacts)
file(GLOB seeds ${CORPUS}/*)
file(COPY ${seeds} DESTINATION ${WORK_DIR}/corpus)

execute_process(
    COMMAND ${FUZZER}
            -max_total_time=${SECONDS}
            -rss_limit_mb=4096
            -timeout=30
            -max_len=8192
            -dict=${DICTIONARY}
            -artifact_prefix=${WORK_DIR}/artifacts/
            -print_final_stats=1
            ${WORK_DIR}/corpus
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    file(GLOB found ${WORK_DIR}/artifacts/*)
    message(FATAL_ERROR "The state fuzzer failed (exit ${result}); inputs that fail: ${found}")
endif()
