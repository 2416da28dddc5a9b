# The RAS merge program of the tests, run as "sh <this file> <log>". Each run
# appends "<log> <records>" to merge-runs beside the log and keeps a copy of
# the log as merged.<run>. With QV_RAS_MERGE_FAIL set it then fails; with
# QV_RAS_MERGE_SLEEP_ONCE set, its first run sleeps that many seconds.
log=$1
dir=$(dirname "$log")
runs=0
[ -e "$dir/merge-runs" ] && runs=$(wc -l < "$dir/merge-runs")
cp "$log" "$dir/merged.$runs"
echo "$log $(wc -l < "$log")" >> "$dir/merge-runs"
if [ -n "$QV_RAS_MERGE_SLEEP_ONCE" ] && [ ! -e "$dir/slept" ]; then
    : > "$dir/slept"
    sleep "$QV_RAS_MERGE_SLEEP_ONCE"
fi
if [ -n "$QV_RAS_MERGE_FAIL" ]; then
    echo "failing on purpose" >&2
    exit 1
fi
exit 0
