/* modbus_tcp_poll HOST PORT UNIT COUNT: the bench's Modbus/TCP master for
 * comparison, libmodbus's own client reading two holding registers COUNT
 * times as fast as it can; prints the seconds the reads took and how many
 * failed. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <modbus.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: modbus_tcp_poll HOST PORT UNIT COUNT\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp(argv[1], atoi(argv[2]));
    if (!ctx || modbus_set_slave(ctx, atoi(argv[3])) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_tcp_poll: %s\n", modbus_strerror(errno));
        return 1;
    }
    const int count = atoi(argv[4]);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t values[2];
        if (modbus_read_registers(ctx, 0, 2, values) != 2) ++failed;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f %d\n", (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, failed);
    modbus_close(ctx);
    modbus_free(ctx);
    return failed ? 1 : 0;
}
