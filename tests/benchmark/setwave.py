#!/usr/bin/python3
"""setwave as a Python script: what a user might write instead. It sends the
same messages as setwave, in the same order, so that both runs cost the bench
alike."""
import os
import sys

MODELS = {b"AKIP-3409-4": "generator", b"AKIP-4131/1": "oscilloscope"}


def command(name, text):
    fd = os.open("/dev/" + name, os.O_WRONLY)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def model(name):
    command(name, "*IDN?")
    fd = os.open("/dev/" + name, os.O_RDONLY)
    try:
        reply = os.read(fd, 4096)
    finally:
        os.close(fd)
    fields = reply.split(b"\n", 1)[0].split(b",")
    return fields[1] if len(fields) > 2 else b""


def main():
    found = {}
    for name in ("usbtmc0", "usbtmc1"):
        kind = MODELS.get(model(name))
        if kind is None:
            print("Devices not available!", file=sys.stderr)
            return 1
        found[kind] = name
    model(found["generator"])
    model(found["oscilloscope"])
    print("Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):", flush=True)
    words = sys.stdin.readline().split()
    command(found["generator"], "C1:BSWV WVTP," + (words[0] if words else ""))
    return 0


sys.exit(main())
