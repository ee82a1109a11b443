# Sourced by the scripts that play the real program through a real sound
# server: a private PulseAudio server with a null sink, recorded through its
# monitor, as a listener would hear it.
#
#   pulse_start <folder>      starts the server (its own process, socket and
#                             runtime folder under <folder>); exports
#                             PULSE_SERVER and SDL_AUDIODRIVER=pulseaudio
#   pulse_record <file>       records the sink's monitor (48000 Hz, mono,
#                             signed 16 bits) into <file> until pulse_stop
#   pulse_latency             the program's stream latency in ms (buffer plus
#                             sink), as the server reports it; empty if none
#   pulse_latency_line Q S    the whole latency the player hears: the queue
#                             (Q ms), half the device's buffer (the part SDL
#                             holds while it hands it over) and the server's
#                             (S ms)
#   pulse_stop                ends the recorder and the server, by their pids
#
# The server runs with -n (no default configuration): it touches no sound
# card and no D-Bus. Its clock is its own, as a sound card's is, so it
# drifts against the program's performance counter.
PULSE_RATE=48000
pulse_pid=""
pulse_rec_pid=""

pulse_start() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/run pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$dir/pulse.log" \
    -L "module-null-sink sink_name=nul rate=$PULSE_RATE" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native" \
    >/dev/null 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER=unix:$dir/run/native
  export SDL_AUDIODRIVER=pulseaudio
  unset SDL_DISKAUDIOFILE
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the sound server did not start:" >&2
  cat "$dir/pulse.log" >&2 2>/dev/null
  return 1
}

pulse_record() {
  # A long record latency keeps the recorder from falling behind (and
  # losing stretches) on a busy machine.
  parec -d nul.monitor --rate=$PULSE_RATE --channels=1 --format=s16le --latency-msec=200 >"$1" 2>/dev/null &
  pulse_rec_pid=$!
}

pulse_latency() {
  pactl list sink-inputs 2>/dev/null | awk '
    /Buffer Latency:/ { b = $3 }
    /Sink Latency:/ { s = $3 }
    END { if (b != "" || s != "") printf "%.1f\n", (b + s) / 1000 }'
}

# Samples in the program's device buffer (FRAME_AUDIO_BUFFER) at 55930 Hz.
PULSE_DEVICE_BUFFER=1024

pulse_latency_line() {
  awk -v q="${1:-0}" -v s="${2:-0}" -v b="$PULSE_DEVICE_BUFFER" 'BEGIN {
    h = b / 2 * 1000 / 55930
    printf "latency: about %.1f ms (queue %.1f ms, device buffer half %.1f ms, server %.1f ms)\n", q + h + s, q, h, s }'
}

pulse_stop() {
  if [ -n "$pulse_rec_pid" ]; then
    kill "$pulse_rec_pid" 2>/dev/null || true
    wait "$pulse_rec_pid" 2>/dev/null || true
    pulse_rec_pid=""
  fi
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
    pulse_pid=""
  fi
}
