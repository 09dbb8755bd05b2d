/* modbus_slave DEVICE SLAVE BAUD [SIZE]: a real Modbus RTU slave, libmodbus's
 * own server, on a serial device (in the tests, a pseudo-terminal): 32 (or
 * SIZE) coils, inputs, holding and input registers, register i holding
 * 100 + i and input register i 200 + i, answering until the line goes away.
 * Prints "ready" on standard output once it listens. After a request for
 * another slave, libmodbus takes what comes within its response timeout for
 * that slave's answer, deaf to requests meanwhile; and a request of a
 * function it does not know it frames by guess, then waits out its byte
 * timeout for the rest: on a bus of several slaves both are kept short. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <modbus.h>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: modbus_slave DEVICE SLAVE BAUD [SIZE]\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(argv[1], atoi(argv[3]), 'E', 8, 1);
    if (!ctx || modbus_set_slave(ctx, atoi(argv[2])) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_slave: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int size = argc == 5 ? atoi(argv[4]) : 32;
    const uint32_t otherSlaveAnswerUs = 20000;
    const uint32_t byteGapUs = 10000;
    modbus_set_response_timeout(ctx, 0, otherSlaveAnswerUs);
    modbus_set_byte_timeout(ctx, 0, byteGapUs);
    modbus_mapping_t* map = modbus_mapping_new(size, size, size, size);
    for (int i = 0; i < size; ++i) {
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
