# Sourced by step scripts: the Studio double, driven over its standard input through two named
# pipes in the folder given. start_studio_double sets studio_pid (for the script's clean-up), origin
# and token; studio sends one command and keeps the double's one-line answer in $answer.
# Needs $build, the build folder holding the double.
start_studio_double() {
  local folder=$1 hello
  mkfifo "$folder/studio-in" "$folder/studio-out"
  "$build/bin/tavix-studio-double" <"$folder/studio-in" >"$folder/studio-out" &
  studio_pid=$!
  exec 3>"$folder/studio-in" 4<"$folder/studio-out"
  read -r hello <&4
  origin=$(sed -n 's/.*"origin":"\([^"]*\)".*/\1/p' <<<"$hello")
  token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' <<<"$hello")
}
answer=
studio() { echo "$1" >&3; read -r answer <&4; }
