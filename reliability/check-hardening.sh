#!/bin/sh
# Usage: check-hardening.sh READELF SETWAVE HARDENED-SAMPLE UNHARDENED-SAMPLE
# Reads each binary's headers and checks the hardening the package promises. The
# samples hold a local array and a read into it of a length known only at run time,
# so every measure applies to them: the hardened one, built with setwave's flags,
# must show all of them, the unhardened one none, or a check cannot tell.
set -u
readelf=$1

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
for property in pie full_relro canary; do
    check "$2" "$property" yes
done
# A checked libc call appears only where a size is unknown at compile time.
check "$2" fortified report
for property in pie full_relro canary fortified; do
    check "$3" "$property" yes
    check "$4" "$property" no
done
echo "$failures failed"
[ "$failures" -eq 0 ]
