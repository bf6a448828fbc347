"""The simulated drive answers a Modbus master nobody here wrote: mbpoll, in RTU over
the pseudo-terminal that korvan-veltaro-simdrive links at a path of our choosing."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

BIN_DIR = os.environ["KV_BIN_DIR"]
SIMDRIVE = os.path.join(BIN_DIR, "korvan-veltaro-simdrive")


def mbpoll(link, *args):
    """One mbpoll run at 9600 8N1; returns (exit code, {reference: value})."""
    # mbpoll wants the device before the values to write; callers pass them after the link.
    values_at = args.index("--") if "--" in args else len(args)
    command = ["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-o", "2", "-1",
               *args[:values_at], link, *args[values_at + 1:]]
    run = subprocess.run(command, capture_output=True, text=True, timeout=20)
    registers = {int(ref): int(value)
                 for ref, value in re.findall(r"^\[(\d+)\]:\s+(-?\d+)", run.stdout, re.MULTILINE)}
    return run.returncode, registers, run.stdout + run.stderr


def wait_for_link(link, process):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if os.path.islink(link):
            return
        if process.poll() is not None:
            break
        time.sleep(0.05)
    output = process.stdout.read() if process.poll() is not None else ""
    sys.exit(f"korvan-veltaro-simdrive did not create the link {link}: {output}")


def main():
    failures = []

    def expect(condition, what, detail=""):
        if not condition:
            failures.append(f"{what}\n{detail}")

    with tempfile.TemporaryDirectory() as folder:
        link = os.path.join(folder, "ports", "COM1")  # the parent folder does not exist yet
        os.makedirs(os.path.dirname(link))
        os.symlink("/dev/pts/does-not-exist", link)  # a stale link from an earlier run
        process = subprocess.Popen([SIMDRIVE, "--mode", "rtu", "--addresses", "1-3", "--link", link],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            wait_for_link(link, process)
            deadline = time.monotonic() + 5
            while os.readlink(link) == "/dev/pts/does-not-exist" and time.monotonic() < deadline:
                time.sleep(0.05)
            expect(os.readlink(link).startswith("/dev/pts/"), "the stale link was not replaced", os.readlink(link))

            # Status registers 1000H-1005H are references 4097-4102 (mbpoll counts from 1).
            code, regs, out = mbpoll(link, "-a", "1", "-r", "4097", "-c", "6")
            expect(code == 0 and len(regs) == 6, "status read of slave 1 failed", out)
            if len(regs) == 6:
                expect(regs[4097] == 0 and regs[4098] == 0 and regs[4099] == 0,
                       "a drive at rest shows 0 Hz, 0 V, 0 A", out)
                expect(regs[4100] >> 8 > 0 and regs[4102] >> 8 > 0, "speed factors must not be 0", out)
                expect(500 <= regs[4101] <= 560, "DC bus of a 380 V drive", out)
                expect(regs[4102] & 0xFF == 0, "status code Stop", out)

            # FWD START to slave 2 (command register 2000H = reference 8193).
            code, _, out = mbpoll(link, "-a", "2", "-r", "8193", "--", "1")
            expect(code == 0, "writing the start command was refused", out)
            time.sleep(0.5)
            code, regs, out = mbpoll(link, "-a", "2", "-r", "4097", "-c", "6")
            expect(code == 0 and regs.get(4102, 0) & 0xFF == 1, "slave 2 shows Forward Start", out)
            expect(regs.get(4097, 0) > 0, "slave 2's output frequency rises", out)
            code, regs, out = mbpoll(link, "-a", "3", "-r", "4102")
            expect(code == 0 and regs.get(4102, 0) & 0xFF == 0, "slave 3 did not start with slave 2", out)

            # Parameters: F104 rated voltage at register 0104H, the reserved F121 at 0115H.
            code, regs, out = mbpoll(link, "-a", "1", "-r", str(0x0104 + 1))
            expect(code == 0 and regs.get(0x0104 + 1) == 380, "F104 reads 380", out)
            code, regs, out = mbpoll(link, "-a", "1", "-r", str(0x0115 + 1))
            expect(code == 0 and regs.get(0x0115 + 1) == 0xFFFF, "a Reserved parameter reads FFFF", out)

            code, _, out = mbpoll(link, "-a", "1", "-r", str(0x3000 + 1))
            expect(code != 0 and "Illegal data address" in out, "an unknown register answers exception 02", out)
            code, _, out = mbpoll(link, "-a", "1", "-r", "8193", "--", "7")
            expect(code != 0 and "Illegal data value" in out, "command code 7 answers exception 03", out)

            code, _, out = mbpoll(link, "-a", "9", "-r", "4097", "-o", "0.3")
            expect(code != 0, "slave 9 is not on the line and must stay silent", out)
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                exit_code = process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                exit_code = "hung"
        output = process.stdout.read()
        expect(exit_code == 0, f"korvan-veltaro-simdrive did not end cleanly on SIGTERM ({exit_code})", output)
        expect(not os.path.lexists(link), "the link was not removed at exit", output)

    if failures:
        sys.exit("\n".join(failures))
    print("mbpoll read and wrote the simulated drives correctly")


if __name__ == "__main__":
    main()
