/* modbus_tcp_server: a real Modbus/TCP server, libmodbus's own, on the
 * loopback address at a port the system picks: 32 coils, inputs, holding
 * and input registers, register i holding 100 + i and input register i
 * 200 + i, as the RTU slave of tests/send has. Prints "ready PORT" on
 * standard output once it listens, answers one client until it goes, and
 * ends. */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <modbus.h>

int main(void)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    const int server = ctx ? modbus_tcp_listen(ctx, 1) : -1;
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (server < 0 || getsockname(server, (struct sockaddr*)&address, &length) != 0) {
        fprintf(stderr, "modbus_tcp_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new(32, 32, 32, 32);
    for (int i = 0; i < 32; ++i) {
        map->tab_registers[i] = (uint16_t)(100 + i);
        map->tab_input_registers[i] = (uint16_t)(200 + i);
        map->tab_input_bits[i] = (uint8_t)(i % 3 == 0);
    }
    printf("ready %u\n", (unsigned)ntohs(address.sin_port));
    fflush(stdout);
    int listening = server;
    if (modbus_tcp_accept(ctx, &listening) < 0) {
        fprintf(stderr, "modbus_tcp_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    close(server);
    for (;;) {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        const int rc = modbus_receive(ctx, query);
        if (rc > 0)
            modbus_reply(ctx, query, rc, map);
        else if (rc == -1 && errno != EMBBADDATA)
            break; /* the client went */
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
