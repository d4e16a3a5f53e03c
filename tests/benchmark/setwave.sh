#!/bin/sh
# setwave as a shell script: what a user might write instead. It sends the same
# messages as setwave, in the same order, so that both runs cost the bench alike.

# Sets model to the second field of the instrument's identification.
identify() {
    printf '*IDN?' >"/dev/$1" || exit 1
    reply=$(head -n1 <"/dev/$1") || exit 1
    model=${reply#*,}
    model=${model%%,*}
}

for name in usbtmc0 usbtmc1; do
    identify "$name"
    case $model in
    AKIP-3409-4) generator=$name ;;
    AKIP-4131/1) oscilloscope=$name ;;
    *)
        echo 'Devices not available!' >&2
        exit 1
        ;;
    esac
done
identify "$generator"
identify "$oscilloscope"
echo 'Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):'
read -r word
printf 'C1:BSWV WVTP,%s' "$word" >"/dev/$generator"
