/* bus_master DEVICE ROUNDS: a real Modbus RTU master on a shared bus at
 * 19200 8E1, libmodbus's own client calls, polling two slaves in turn:
 * libmodbus's slave 17 (tests/send/modbus_slave.c: register i holds
 * 100 + i, input register i 200 + i) and slave 18, which the tool plays
 * from tests/serve/serve_bus.py's values, writing one of 18's registers
 * each round and reading it back. Every value is checked; prints what it
 * asked of each, and exits 1 after the first call that fails. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <modbus.h>

static modbus_t* ctx;

static void fail(int round, const char* step, const char* what)
{
    printf("FAIL round %d, %s: %s\n", round, step, what);
    exit(1);
}

/* Reads count registers from address of slave (input registers where
 * inputs) and checks them against want. */
static void expect(int round, int slave, int inputs, int address, int count, const uint16_t* want, const char* step)
{
    uint16_t got[8];
    modbus_set_slave(ctx, slave);
    const int rc = (inputs ? modbus_read_input_registers : modbus_read_registers)(ctx, address, count, got);
    if (rc != count) fail(round, step, modbus_strerror(errno));
    for (int i = 0; i < count; ++i)
        if (got[i] != want[i]) {
            char what[64];
            snprintf(what, sizeof what, "register %d is %04X, not %04X", address + i, got[i], want[i]);
            fail(round, step, what);
        }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bus_master DEVICE ROUNDS\n");
        return 2;
    }
    ctx = modbus_new_rtu(argv[1], 19200, 'E', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        printf("FAIL connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int rounds = atoi(argv[2]);
    int to17 = 0, to18 = 0;
    for (int round = 1; round <= rounds; ++round) {
        expect(round, 17, 0, 0, 2, (const uint16_t[]){ 100, 101 }, "17's holding registers");
        ++to17;
        expect(round, 18, 0, 107, 3, (const uint16_t[]){ 0x022B, 0x0000, 0x0064 }, "18's holding registers");
        ++to18;
        modbus_set_slave(ctx, 18);
        if (modbus_write_register(ctx, 200, round) != 1) fail(round, "18's register written", modbus_strerror(errno));
        ++to18;
        expect(round, 17, 1, 3, 2, (const uint16_t[]){ 203, 204 }, "17's input registers");
        ++to17;
        expect(round, 18, 0, 200, 1, (const uint16_t[]){ (uint16_t)round }, "18's register read back");
        ++to18;
    }
    printf("ok %d rounds: %d requests to 17, %d to 18\n", rounds, to17, to18);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
