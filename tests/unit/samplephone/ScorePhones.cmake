# Generates mixed sample phones, recovers their contacts, messages and calls with kestrova-recover
# and scores the JSON output against the truth with kestrova-recover-score's minimums.
# cmake -DSAMPLEPHONE=... -DRECOVER=... -DSCORE=... -DOUT=DIR -DPHONES=N
#       -DMIN_RECALL=R -DMIN_PRECISION=P -P ScorePhones.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${SAMPLEPHONE} --mixed ${PHONES} --out ${OUT} --seed 4242
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kestrova-samplephone --mixed failed: ${rc}")
endif()
file(GLOB phones LIST_DIRECTORIES true ${OUT}/phone-*)
foreach(phone IN LISTS phones)
    execute_process(COMMAND ${RECOVER} contacts ${phone}/contacts2.db --format json
                    OUTPUT_FILE ${phone}/recovered-contacts.jsonl RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "kestrova-recover contacts failed on ${phone}: ${rc}")
    endif()
    execute_process(COMMAND ${RECOVER} messages ${phone}/mmssms.db ${phone}/contacts2.db
                            --format json
                    OUTPUT_FILE ${phone}/recovered-messages.jsonl RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "kestrova-recover messages failed on ${phone}: ${rc}")
    endif()
    execute_process(COMMAND ${RECOVER} calls ${phone}/calllog.db ${phone}/contacts2.db
                            --format json
                    OUTPUT_FILE ${phone}/recovered-calls.jsonl RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "kestrova-recover calls failed on ${phone}: ${rc}")
    endif()
endforeach()
execute_process(COMMAND ${SCORE} ${phones} --min-recall ${MIN_RECALL}
                        --min-precision ${MIN_PRECISION}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    execute_process(COMMAND ${SCORE} ${phones} --details)
    message(FATAL_ERROR "recovery below the minimums on the sample phones in ${OUT}")
endif()
