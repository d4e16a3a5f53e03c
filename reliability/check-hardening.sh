#!/bin/sh
# Usage: check-hardening.sh READELF HARDENED-SAMPLE UNHARDENED-SAMPLE SHIPPED...
# Reads each binary's headers and checks the hardening the package promises on
# each binary it ships. The samples hold a local array and a read into it of a
# length known only at run time, so every measure applies to them: the hardened
# one, built with the shipped binaries' flags, must show all of them, the
# unhardened one none, or a check cannot tell.
set -u
readelf=$1
hardened=$2
unhardened=$3
shift 3

# Each succeeds when the binary has the property.
pie() {
    "$readelf" -W -h "$1" | grep -Eq 'Type: +DYN' && "$readelf" -W -l "$1" | grep -q INTERP
}
full_relro() {
    "$readelf" -W -l "$1" | grep -q GNU_RELRO &&
        "$readelf" -W -d "$1" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'
}
canary() { "$readelf" -W --dyn-syms "$1" | grep -q ' __stack_chk_fail'; }
fortified() { "$readelf" -W --dyn-syms "$1" | grep -Eq ' __[a-z0-9_]+_chk(@|$)'; }

failures=0
# check BINARY PROPERTY WANTED: WANTED is yes, no, or report (shown, not judged).
check() {
    if "$2" "$1"; then found=yes; else found=no; fi
    verdict=ok
    if [ "$3" = report ]; then
        verdict=reported
    elif [ "$found" != "$3" ]; then
        verdict=FAILED
        failures=$((failures + 1))
    fi
    printf '%-22s %-11s %-4s %s\n' "$(basename "$1")" "$2" "$found" "$verdict"
}

printf '%-22s %-11s %-4s %s\n' binary property has verdict
for shipped in "$@"; do
    for property in pie full_relro canary; do
        check "$shipped" "$property" yes
    done
    # A checked libc call appears only where a size is unknown at compile time.
    check "$shipped" fortified report
done
for property in pie full_relro canary fortified; do
    check "$hardened" "$property" yes
    check "$unhardened" "$property" no
done
echo "$failures failed"
[ "$failures" -eq 0 ]
