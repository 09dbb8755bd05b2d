/* modbus_slave DEVICE SLAVE BAUD: a real Modbus RTU slave, libmodbus's own
 * server, on a serial device (in the tests, a pseudo-terminal): 32 coils,
 * inputs, holding and input registers, register i holding 100 + i and input
 * register i 200 + i, answering until the line goes away. Prints "ready" on
 * standard output once it listens. After a request for another slave, a
 * libmodbus slave (3.1.6) takes the next message for that slave's answer,
 * waiting its response timeout for it: 100 ms here, so that on a shared bus
 * it takes the other slave's answer, a few milliseconds later, and not the
 * next request, and yet gives up soon on a slave that is not there. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <modbus.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: modbus_slave DEVICE SLAVE BAUD\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(argv[1], atoi(argv[3]), 'E', 8, 1);
    if (!ctx || modbus_set_slave(ctx, atoi(argv[2])) != 0 || modbus_set_response_timeout(ctx, 0, 100000) != 0 ||
        modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_slave: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new(32, 32, 32, 32);
    for (int i = 0; i < 32; ++i) {
        map->tab_registers[i] = (uint16_t)(100 + i);
        map->tab_input_registers[i] = (uint16_t)(200 + i);
        map->tab_input_bits[i] = (uint8_t)(i % 3 == 0);
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
            modbus_reply(ctx, query, rc, map);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA && errno != ETIMEDOUT) {
            break; /* the line went away */
        }
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
