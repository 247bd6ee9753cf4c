#!/usr/bin/env python3
"""The plainest peer of dialtrace's fast search: the same "AD" probe to every address 01 … 99,
first at 19200 baud with a 40 ms time-out, then at 9600 with 50 ms, the port opened once per
pass, each probe waiting for a carriage return or its time-out.

Usage: search_script.py DEVICE
Prints the addresses that answered and, last, "elapsed_ms N" for the whole search."""

import sys
import time

import serial

PASSES = ((19200, 0.040), (9600, 0.050))


def frame(address):
    body = "%02dAD" % address
    checksum = 0
    for c in body.encode("ascii"):
        checksum ^= c
    return ("$%s%02X\r" % (body, checksum)).encode("ascii")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    device = sys.argv[1]
    found = []
    start = time.monotonic()
    for baud, timeout in PASSES:
        with serial.Serial(device, baud, timeout=timeout) as port:
            for address in range(1, 100):
                port.reset_input_buffer()
                port.reset_output_buffer()
                port.write(frame(address))
                port.flush()
                if port.read_until(b"\r").endswith(b"\r"):
                    found.append((baud, address))
    elapsed = (time.monotonic() - start) * 1000
    for baud, address in found:
        print("found %02d at %d" % (address, baud))
    print("elapsed_ms %.1f" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
