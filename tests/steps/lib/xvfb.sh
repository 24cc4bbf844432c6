# Sourced by step scripts: start_xvfb FOLDER [SCREEN] starts a virtual display, setting xvfb_pid
# (for the script's clean-up) and display (":N"); it fails when the display did not come up.
start_xvfb() {
  local folder=$1 screen=${2:-1024x768x24}
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
  done
  [ -s "$folder/display" ] || return 1
  display=":$(head -n1 "$folder/display")"
}
