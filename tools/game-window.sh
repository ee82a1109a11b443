# Sourced by the scripts that drive the real program on a virtual display.
#
# find_game_window <pid> <tries>: prints the game window's id once it is on
# screen and stays there, and returns 0; returns 1 when the program ($pid)
# ended or <tries> looks (about half a second each) found none. SDL may
# replace the window it first made while it sets up the renderer, so a
# window only counts once it is still viewable a moment later.
find_game_window() {
  local pid=$1 tries=$2 wid
  for _ in $(seq "$tries"); do
    wid=$(xdotool search --onlyvisible --classname '^qmch$' 2>/dev/null | head -n 1 || true)
    if [ -n "$wid" ]; then
      sleep 0.3
      if xwininfo -id "$wid" 2>/dev/null | grep -q 'Map State: IsViewable'; then
        echo "$wid"
        return 0
      fi
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
