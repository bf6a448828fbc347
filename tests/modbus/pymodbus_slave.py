"""A Modbus slave written by others (python3-pymodbus) for interop tests.

usage: pymodbus_slave.py ascii|rtu <serial device>
       pymodbus_slave.py tcp <TCP port>   (Modbus TCP on 127.0.0.1)

Slave 1 holds registers 0x1000.. (0x1000 + i = 0x0100 + i) and 0x2000 (0), addressed
as on the wire, and parameter registers from 0x0000, all 0 but the frequency limits
F111 (0x010B, 5000), F112 (0x010C, 50) and the target frequency F113 (0x010D, 5000).
Runs until killed.
"""
import logging
import os
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer, StartTcpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer

logging.basicConfig(level=logging.ERROR)
mode, device = sys.argv[1], sys.argv[2]
values = [0] * 0x2010
values[0x1000:0x1010] = [0x0100 + i for i in range(16)]
values[0x010B:0x010E] = [5000, 50, 5000]
registers = ModbusSequentialDataBlock(0x0000, values)
store = ModbusSlaveContext(hr=registers, zero_mode=True)
context = ModbusServerContext(slaves={1: store}, single=False)
if mode == "tcp":
    # The test probes the port before it connects: a probe that goes away is no error.
    logging.getLogger().setLevel(logging.CRITICAL)
    print("serving", flush=True)
    StartTcpServer(context=context, address=("127.0.0.1", int(device)))
    sys.exit(0)
framer = ModbusAsciiFramer if mode == "ascii" else ModbusRtuFramer
# A pseudo-terminal keeps 8 data bits whatever is asked, and the C library reports a request
# for 7 as failed when it reads the settings back, so the server would never open its port.
# ASCII frames are 7-bit characters: on a pseudo-terminal they pass unchanged in 8 bits.
pseudo_terminal = os.path.realpath(device).startswith("/dev/pts/")
bytesize = 7 if mode == "ascii" and not pseudo_terminal else 8
print("serving", flush=True)
StartSerialServer(context=context, framer=framer, port=device, baudrate=115200,
                  bytesize=bytesize, parity="N", stopbits=1, timeout=0.05)
