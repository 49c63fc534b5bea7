#!/usr/bin/env bash
# Run inside a fresh minimal Debian root: installs the package given, then uses
# the programs as a user would. Ends with "use_installed: ok" or fails with
# what went wrong.
#
#   use_installed.sh PACKAGE.deb [PACKAGE_WITHOUT_DEPENDENCIES.deb]
#
# With the second package first: that one is installed alone and the check
# of the linked libraries must name what it lacks, which shows the check
# fails by name; it is removed before the real package goes in.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt_install() { apt-get install -y -q --no-install-recommends "$@" >/dev/null; }
fail() { echo "use_installed: $*" >&2; exit 1; }
programs=(kavlin-recorder kavlin-accessibility kavlin-devices kavlin-screenrec)

# The libraries a program links that this system lacks, one name a line.
missing_libraries() {
    local program
    for program in "${programs[@]}"; do
        ldd "/usr/bin/$program" | awk '/=> not found/ { print $1 }'
    done | sort -u
}

apt-get update -q >/dev/null
if (($# > 1)); then
    apt_install "$2"
    missing=$(missing_libraries)
    grep -qx 'libavformat\.so\.[0-9]*' <<<"$missing" ||
        fail "a package without dependencies was not found lacking libavformat; missing: ${missing:-nothing}"
    dpkg --purge kavlin-capture-helpers >/dev/null
fi

apt_install "$1"
missing=$(missing_libraries)
[[ -z "$missing" ]] || fail "run-time dependencies missing from the package: $(echo $missing)"
for program in "${programs[@]}"; do
    answer=$("$program" --version) || fail "$program --version failed"
    [[ "$answer" == "$program "* ]] || fail "$program --version answered '$answer'"
done
echo "versions: ok"

# Each program's manual page, read with man as a person would; the package's
# copyright and changelog where Debian keeps them.
apt_install man-db
for program in "${programs[@]}"; do
    page=$(MANWIDTH=80 man -P cat "$program" 2>&1) || fail "man $program failed: $page"
    # Debian 13's man justifies the line, spaces doubled around the dash.
    grep -q "^NAME" <<<"$page" && grep -Eq "^ +$program +- " <<<"$page" ||
        fail "man $program shows no NAME line of it: $page"
    grep -q "^SYNOPSIS" <<<"$page" || fail "man $program has no SYNOPSIS"
done
echo "manual pages: ok"
doc=/usr/share/doc/kavlin-capture-helpers
grep -q '^License: GPL-2+$' "$doc/copyright" || fail "the copyright file names no GPL-2+ licence"
zcat "$doc/changelog.Debian.gz" | head -n 1 | grep -qF "($(dpkg-query -W -f='${Version}' kavlin-capture-helpers))" ||
    fail "the changelog's first entry is not the installed version"
echo "copyright and changelog: ok"

devices=$(kavlin-devices) || fail "kavlin-devices failed"
[[ "$devices" == "[]" ]] || fail "kavlin-devices without a sound server printed '$devices'"
echo "kavlin-devices: $devices"

# What the recording needs besides the package: a display and ffprobe.
apt_install xvfb x11-utils ffmpeg
work=$(mktemp -d)
stop_helpers() {
    kill "$xvfb" 2>/dev/null || true
    if [[ -n "${recorder:-}" ]]; then kill "$recorder" 2>/dev/null || true; fi
}
# Xvfb picks a display that is free (the abstract socket namespace is the
# host's) and writes its number to the pipe once it accepts clients; its first
# start in a new system compiles the keyboard map, slow on a busy machine.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap stop_helpers EXIT
read -r -t 30 display <"$work/displayfd" || fail "Xvfb did not start within 30 s: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"

windows=$(kavlin-accessibility --windows) || fail "kavlin-accessibility --windows failed"
[[ "$windows" == '{"status":"ok","windows":[]}' ]] || fail "kavlin-accessibility --windows answered '$windows'"
echo "kavlin-accessibility --windows: $windows"

# A 2-second recording of the display.
printf '{"outputFile":"%s/movie.mov","eventsFile":"%s/events.json","scaleFactor":1,"excludedWindowIds":[],"captureInput":true,"microphone":false,"frameRate":30}' \
    "$work" "$work" >"$work/config.json"
kavlin-recorder record <"$work/config.json" >"$work/events.log" 2>"$work/errors.log" &
recorder=$!
for ((i = 0; i < 200; i++)); do grep -qs recordingPrepared "$work/events.log" && break; sleep 0.1; done
grep -q recordingPrepared "$work/events.log" ||
    fail "no recordingPrepared within 20 s: $(cat "$work/events.log" "$work/errors.log")"
kill -CONT "$recorder"
sleep 2
kill -INT "$recorder"
for ((i = 0; i < 300; i++)); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
kill -0 "$recorder" 2>/dev/null && fail "the recorder did not finish within 30 s"
code=0
wait "$recorder" || code=$?
[[ $code == 0 ]] || fail "the recorder ended with $code: $(cat "$work/events.log" "$work/errors.log")"
[[ "$(tail -n 1 "$work/events.log")" == '{"type":"recordingFinished"}' ]] ||
    fail "the recorder's last line is not recordingFinished: $(cat "$work/events.log")"

movie=$(ffprobe -v error -select_streams v -show_entries stream=codec_name,pix_fmt,width,height:format=duration \
    -of default=noprint_wrappers=1 "$work/movie.mov") || fail "ffprobe cannot read the movie"
echo "$movie" | tr '\n' ' '; echo
grep -qx codec_name=h264 <<<"$movie" || fail "the movie is not H.264"
grep -qx pix_fmt=yuv420p <<<"$movie" || fail "the movie is not 4:2:0"
grep -qx width=1280 <<<"$movie" && grep -qx height=720 <<<"$movie" || fail "the movie is not 1280x720"
duration=$(sed -n 's/^duration=//p' <<<"$movie")
awk -v d="$duration" 'BEGIN { exit !(d >= 1.8 && d <= 3.0) }' ||
    fail "the movie lasts $duration s, not about 2"
echo "use_installed: ok"
