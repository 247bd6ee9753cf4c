#!/usr/bin/python3
"""A Modbus TCP client for the gateway tests, built on pymodbus.

usage: modbus_client.py PORT REQUESTS_JSON
       modbus_client.py PORT -      (one request per line on standard input, one connection)

Each request is an object {"fc": 3|4|6|16|1, "unit": N, "start": N, "count": N}; for each one
a line of JSON is printed: {"registers": [...]} or {"exception": CODE} or {"error": TEXT}.
A request {"fc": "garbage", "repeat": N} opens one connection that sends bytes that are not
Modbus and one that sends nothing, reads unit/start/count N times on a third meanwhile and
prints {"reads": N_GOOD, "garbage_dropped": bool, "idle_dropped": bool}. "flood" and
"mid_request" fill the gateway's client slots (see their functions).
"""
import json
import socket
import struct
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.diag_message import ReturnQueryDataRequest
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import ReadExceptionStatusRequest, ReportSlaveIdRequest

# Functions a read-only gateway does not serve, as pymodbus asks for them.
OTHER_FUNCTIONS = {
    7: lambda unit: ReadExceptionStatusRequest(unit=unit),
    8: lambda unit: ReturnQueryDataRequest(unit=unit),
    0x11: lambda unit: ReportSlaveIdRequest(unit=unit),
    0x2B: lambda unit: ReadDeviceInformationRequest(unit=unit),
}


def call(client, r):
    fc, unit = r["fc"], r["unit"]
    start, count = r.get("start", 0), r.get("count", 1)
    if fc == 3:
        rr = client.read_holding_registers(start, count, slave=unit)
    elif fc == 4:
        rr = client.read_input_registers(start, count, slave=unit)
    elif fc == 6:
        rr = client.write_register(start, 1, slave=unit)
    elif fc == 16:
        rr = client.write_registers(start, [1] * count, slave=unit)
    elif fc == 1:
        rr = client.read_coils(start, count, slave=unit)
    elif fc in OTHER_FUNCTIONS:
        rr = client.execute(OTHER_FUNCTIONS[fc](unit))
    else:
        return {"error": "unknown fc"}
    if rr is None:
        return {"error": "no response"}
    if rr.isError():
        code = getattr(rr, "exception_code", None)
        return {"exception": code} if code is not None else {"error": str(rr)}
    return {"registers": list(rr.registers)}


def closed_by_peer(sock, wait):
    sock.settimeout(wait)
    try:
        return sock.recv(256) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


def garbage(port, r):
    bad = socket.create_connection(("127.0.0.1", port))
    idle = socket.create_connection(("127.0.0.1", port))
    bad.sendall(b"GET / HTTP/1.0\r\n\r\n" + bytes(range(256)))
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    client.connect()
    good = 0
    for _ in range(r["repeat"]):
        if "registers" in call(client, {"fc": 4, "unit": r["unit"], "start": 0, "count": 14}):
            good += 1
    garbage_dropped = closed_by_peer(bad, 2.0)
    idle_dropped = closed_by_peer(idle, r.get("idle_wait", 3.0))
    # The reader is still served after both were dropped.
    after = call(client, {"fc": 4, "unit": r["unit"], "start": 0, "count": 14})
    client.close()
    return {"reads": good, "garbage_dropped": garbage_dropped, "idle_dropped": idle_dropped,
            "after": "registers" in after}


def read_frame(unit, tid=1):
    """A raw read of the 14 registers of `unit` (function 04)."""
    return struct.pack(">HHHBBHH", tid, 0, 6, unit, 4, 0, 14)


def answered(sock, wait=2.0):
    sock.settimeout(wait)
    try:
        reply = sock.recv(260)
        return len(reply) > 8 and reply[7] == 4
    except OSError:
        return False


def flood(port, r):
    """Fills the slots with idle connections, then with chatty ones that each send one request,
    and times a legitimate client's first read after them."""
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(r["idle"])]
    chatty = []
    for _ in range(r["chatty"]):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(read_frame(r["unit"]))
        answered(s)
        chatty.append(s)
    begin = time.monotonic()
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    client.connect()
    result = call(client, {"fc": 4, "unit": r["unit"], "start": 0, "count": 14})
    seconds = time.monotonic() - begin
    client.close()
    idle_closed = sum(closed_by_peer(s, 0.2) for s in idle)
    for s in idle + chatty:
        s.close()
    return {"answered": "registers" in result, "seconds": seconds, "idle_closed": idle_closed}


def mid_request(port, r):
    """Fills the slots with clients in the middle of a request; a newcomer then finds no slot,
    and each of the others still gets its answer when the request is whole."""
    frame = read_frame(r["unit"])
    begun = [socket.create_connection(("127.0.0.1", port)) for _ in range(r["count"])]
    for s in begun:
        s.sendall(frame[:7])
    time.sleep(0.05)
    newcomer = socket.create_connection(("127.0.0.1", port))
    newcomer_closed = closed_by_peer(newcomer, 0.2)
    for s in begun:
        s.sendall(frame[7:])
    good = sum(answered(s) for s in begun)
    for s in begun + [newcomer]:
        s.close()
    return {"newcomer_closed": newcomer_closed, "answered": good}


SPECIAL = {"garbage": garbage, "flood": flood, "mid_request": mid_request}


def main():
    port = int(sys.argv[1])
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    if not client.connect():
        print(json.dumps({"error": "cannot connect"}), flush=True)
        return 1
    if sys.argv[2] == "-":
        for line in sys.stdin:
            r = json.loads(line)
            result = SPECIAL[r["fc"]](port, r) if r["fc"] in SPECIAL else call(client, r)
            print(json.dumps(result), flush=True)
        client.close()
        return 0
    requests = json.loads(sys.argv[2])
    for r in requests:
        result = SPECIAL[r["fc"]](port, r) if r["fc"] in SPECIAL else call(client, r)
        print(json.dumps(result), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
