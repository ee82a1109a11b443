# The real-server sound check: gaps and dropped sound in a recording of the
# sound server's output, against the headless runner's WAV.
add_executable(qmch-audio-check ${QMCH_ROOT}/tools/audiocheck/audio_check.cpp)
