/* fault_master DEVICE: one read of three holding registers from 107 of
 * slave 17 at 19200 8E1, libmodbus's own client call, with libmodbus's
 * debug output on (each byte received as <XX>), and how libmodbus took
 * the answer on a line of its own: "result: ok 022B 0000 0064", or
 * "result: timeout", "bad crc", "wrong slave", "exception N", or
 * libmodbus's words for another error. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>

#include <modbus.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fault_master DEVICE\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(argv[1], 19200, 'E', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 17) != 0 || modbus_connect(ctx) != 0) {
        printf("result: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_debug(ctx, TRUE);
    uint16_t got[3];
    const int rc = modbus_read_registers(ctx, 107, 3, got);
    const int error = errno;
    fflush(stdout);
    if (rc == 3)
        printf("\nresult: ok %04X %04X %04X\n", got[0], got[1], got[2]);
    else if (error == ETIMEDOUT)
        printf("\nresult: timeout\n");
    else if (error == EMBBADCRC)
        printf("\nresult: bad crc\n");
    else if (error == EMBBADSLAVE)
        printf("\nresult: wrong slave\n");
    else if (error > MODBUS_ENOBASE && error < EMBXGTAR + 1)
        printf("\nresult: exception %d\n", error - MODBUS_ENOBASE);
    else
        printf("\nresult: %s\n", modbus_strerror(error));
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
