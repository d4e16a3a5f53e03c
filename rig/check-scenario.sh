#!/bin/bash
# Compares what one scenario of the table left in the guest with what the table
# expects, byte for byte.
# Usage: check-scenario.sh TABLE NAME RESULTS
set -uo pipefail

table=$1 name=$2 dir=$3/$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The value of one field of the scenario's record, escapes as written.
field() {
    awk -v name="$name" -v key="$1" '
        /^#/ { next }
        /^$/ { current = 0; next }
        $0 == "name " name { current = 1 }
        current && index($0, key " ") == 1 { print substr($0, length(key) + 2) }
    ' "$table"
}

failed=0

# The expected bytes, escaped as in the table, against the file the guest wrote;
# a missing file holds nothing.
expect() {
    local what=$1 expected=$2 actual=$dir/$3
    [ -e "$actual" ] || actual=/dev/null
    printf "%b" "$expected" >"$scratch/expected"
    if ! cmp -s "$scratch/expected" "$actual"; then
        echo "$what differs:"
        diff -u --label expected --label actual "$scratch/expected" "$actual"
        failed=1
    fi
}

[ -d "$dir" ] || { echo "the guest left no results for $name"; exit 1; }
expect status "$(field status)\\n" status
for output in stdout stderr usbtmc0.transcript usbtmc1.transcript nodes; do
    expect "$output" "$(field "$output")" "$output"
done
# The rig itself and the instruments have nothing to say when all went well.
for log in rig gadget0.log gadget1.log; do
    expect "$log" "" "$log"
done
exit "$failed"
