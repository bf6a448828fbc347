"""The simulated drive as a Modbus TCP gateway answers a master nobody here wrote: mbpoll
over TCP to korvan-veltaro-simdrive --tcp on the loopback address."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

BIN_DIR = os.environ["KV_BIN_DIR"]
SIMDRIVE = os.path.join(BIN_DIR, "korvan-veltaro-simdrive")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mbpoll(port, *args):
    """One mbpoll run over Modbus TCP; returns (exit code, {reference: value}, output)."""
    values_at = args.index("--") if "--" in args else len(args)
    command = ["mbpoll", "-m", "tcp", "-p", str(port), "-o", "2", "-1", *args[:values_at], "127.0.0.1",
               *args[values_at + 1:]]
    run = subprocess.run(command, capture_output=True, text=True, timeout=20)
    registers = {int(ref): int(value)
                 for ref, value in re.findall(r"^\[(\d+)\]:\s+(-?\d+)", run.stdout, re.MULTILINE)}
    return run.returncode, registers, run.stdout + run.stderr


def main():
    failures = []

    def expect(condition, what, detail=""):
        if not condition:
            failures.append(f"{what}\n{detail}")

    port = free_port()
    process = subprocess.Popen([SIMDRIVE, "--tcp", str(port), "--addresses", "1-3"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        announced = process.stdout.readline() + process.stdout.readline()
        expect(f"Connect to tcp://127.0.0.1:{port}" in announced, "korvan-veltaro-simdrive did not announce its address",
               announced)

        code, regs, out = mbpoll(port, "-a", "1", "-r", "4097", "-c", "6")
        expect(code == 0 and len(regs) == 6 and regs.get(4102, 1) & 0xFF == 0, "status read of unit 1", out)

        code, _, out = mbpoll(port, "-a", "2", "-r", "8193", "--", "1")
        expect(code == 0, "writing the start command to unit 2 was refused", out)
        code, regs, out = mbpoll(port, "-a", "2", "-r", "4102")
        expect(code == 0 and regs.get(4102, 0) & 0xFF == 1, "unit 2 shows Forward Start", out)

        code, regs, out = mbpoll(port, "-a", "1", "-r", str(0x0104 + 1))
        expect(code == 0 and regs.get(0x0104 + 1) == 380, "F104 of unit 1 reads 380", out)
        code, _, out = mbpoll(port, "-a", "1", "-r", str(0x3000 + 1))
        expect(code != 0 and "Illegal data address" in out, "an unknown register answers exception 02", out)
        code, _, out = mbpoll(port, "-a", "9", "-r", "4097", "-o", "0.3")
        expect(code != 0, "unit 9 is not behind the gateway and must stay silent", out)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            exit_code = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            exit_code = "hung"
    expect(exit_code == 0, f"korvan-veltaro-simdrive did not end cleanly on SIGTERM ({exit_code})")

    if failures:
        sys.exit("\n".join(failures))
    print("mbpoll read and wrote the simulated drives over Modbus TCP correctly")


if __name__ == "__main__":
    main()
