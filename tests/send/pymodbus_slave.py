#!/usr/bin/env python3
"""pymodbus_slave.py DEVICE SLAVE BAUD: a real Modbus RTU slave, pymodbus
3.0's own serial server, on a serial device (in the tests, a
pseudo-terminal) at BAUD 8N1 (a pseudo-terminal carries no parity: its
driver clears the bit, and refuses it when pyserial sets it again): 32 coils, inputs, holding and input
registers, register i holding 100 + i and input register i 200 + i, as
tests/send/modbus_slave.c has them. Prints "ready" on standard output once
it listens, and serves until killed.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer


async def serve(device, slave, baud):
    # pymodbus's blocks count addresses from 1 where the request says 0.
    store = ModbusSlaveContext(di=ModbusSequentialDataBlock(1, [i % 3 == 0 for i in range(32)]),
                               co=ModbusSequentialDataBlock(1, [0] * 32),
                               hr=ModbusSequentialDataBlock(1, [100 + i for i in range(32)]),
                               ir=ModbusSequentialDataBlock(1, [200 + i for i in range(32)]))
    context = ModbusServerContext(slaves={slave: store}, single=False)
    server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=device, baudrate=baud,
                                          parity="N", stopbits=1, bytesize=8, defer_start=True)
    await server.start()
    print("ready", flush=True)
    await server.serve_forever()


asyncio.run(serve(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
