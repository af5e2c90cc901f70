#!/bin/sh
# A private CUPS scheduler for the print tests, never the machine's: its own ServerRoot, spool
# and socket under DIR, run as the calling user (root under CI). Queues from our test PPD pass
# PDF on unchanged to the file device /dev/null, and every spooled document is kept
# (PreserveJobFiles) in DIR/spool as d<job>-001, where the tests read it.
#
#   scripts/test-cupsd.sh start DIR   starts it, adds the queues, prints CUPS_SERVER=DIR/cups.sock
#   scripts/test-cupsd.sh stop DIR    stops it
# Queues: FvTest (A4 with 5 mm margins, the default), FvOdd (a paper without a common name),
# FvOther (for another program's jobs).
set -eu
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
ppd="$here/../tests/data/print/folvane-test.ppd"

case "$cmd" in
stop)
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    rm -f "$dir/cupsd.pid"
  fi
  exit 0 ;;
start) ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

command -v cupsd >/dev/null 2>&1 || [ -x /usr/sbin/cupsd ] || { echo "cupsd is missing (Debian cups-daemon)" >&2; exit 3; }
cupsd=$(command -v cupsd 2>/dev/null || echo /usr/sbin/cupsd)
lpadmin=$(command -v lpadmin 2>/dev/null || echo /usr/sbin/lpadmin)
mkdir -p "$dir/conf/ppd" "$dir/spool/tmp" "$dir/log" "$dir/cache" "$dir/state"
chmod 0755 "$dir" "$dir/conf" "$dir/spool" "$dir/cache" "$dir/state"
chmod 1777 "$dir/spool/tmp"
sock="$dir/cups.sock"
user=$(id -un)
group=$(id -gn)
cat > "$dir/conf/cups-files.conf" <<CONF
ServerRoot $dir/conf
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
Sandboxing Relaxed
SystemGroup $group
CONF
if [ "$user" != root ]; then echo "User $user" >> "$dir/conf/cups-files.conf"; fi
cat > "$dir/conf/cupsd.conf" <<CONF
Listen $sock
LogLevel warn
Browsing No
WebInterface No
PreserveJobFiles Yes
PreserveJobHistory Yes
MaxJobs 0
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
"$cupsd" -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" > "$dir/log/cupsd.out" 2>&1 &
echo $! > "$dir/cupsd.pid"
export CUPS_SERVER="$sock"
i=0
until [ -S "$sock" ] && lpstat -r >/dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
    echo "the test scheduler did not start:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
"$lpadmin" -p FvTest -E -v file:/dev/null -P "$ppd" -o printer-error-policy=abort-job
"$lpadmin" -p FvOdd -E -v file:/dev/null -P "$ppd" -o PageSize=FvOdd -o media=FvOdd
"$lpadmin" -p FvOther -E -v file:/dev/null -P "$ppd"
"$lpadmin" -d FvTest
echo "CUPS_SERVER=$sock"
