#!/usr/bin/python3
"""A Modbus TCP client for the gateway tests, built on pymodbus.

usage: modbus_client.py PORT REQUESTS_JSON
       modbus_client.py PORT -      (one request per line on standard input, one connection)

Each request is an object {"fc": 3|4|6|16|1, "unit": N, "start": N, "count": N}; for each one
a line of JSON is printed: {"registers": [...]} or {"exception": CODE} or {"error": TEXT}.
A request {"fc": "garbage", "repeat": N} opens one connection that sends bytes that are not
Modbus and one that sends nothing, reads unit/start/count N times on a third meanwhile and
prints {"reads": N_GOOD, "garbage_dropped": bool, "idle_dropped": bool}.
"""
import json
import socket
import sys
import time

from pymodbus.client import ModbusTcpClient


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


def main():
    port = int(sys.argv[1])
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    if not client.connect():
        print(json.dumps({"error": "cannot connect"}), flush=True)
        return 1
    if sys.argv[2] == "-":
        for line in sys.stdin:
            r = json.loads(line)
            result = garbage(port, r) if r["fc"] == "garbage" else call(client, r)
            print(json.dumps(result), flush=True)
        client.close()
        return 0
    requests = json.loads(sys.argv[2])
    for r in requests:
        result = garbage(port, r) if r["fc"] == "garbage" else call(client, r)
        print(json.dumps(result), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
