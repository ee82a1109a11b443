# Twenty seconds of the real program through a private PulseAudio server:
# the sink's monitor recorded and checked for gaps and dropped sound against
# the headless runner's WAV.
add_test(NAME tools_real_audio_server
         COMMAND ${QMCH_ROOT}/tools/real-audio.sh --seconds 20 --max-gaps 1
                 $<TARGET_FILE:qmch> ${CMAKE_BINARY_DIR}/demo/qmch.zip
                 $<TARGET_FILE:qmch-headless> $<TARGET_FILE:qmch-audio-check>
         WORKING_DIRECTORY ${QMCH_ROOT})
set_tests_properties(tools_real_audio_server PROPERTIES TIMEOUT 420 RUN_SERIAL TRUE SKIP_RETURN_CODE 77 LABELS timing)

# The recording check itself, on a made-up recording with known faults.
add_test(NAME tools_audio_check
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/audio_check_test.sh $<TARGET_FILE:qmch-audio-check>)
