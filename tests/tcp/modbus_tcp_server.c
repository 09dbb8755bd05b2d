/* modbus_tcp_server [MODE [CLIENTS]]: a real Modbus/TCP server, libmodbus's
 * own, on the loopback address at a port the system picks: 32 coils,
 * inputs, holding and input registers, register i holding 100 + i and
 * input register i 200 + i, as the RTU slave of tests/send has. Prints
 * "ready PORT" on standard output once it listens, then serves CLIENTS
 * clients one after another (1 unless told; 0 for no end) and ends. MODE
 * says how it answers each client:
 *   answer       every request, as libmodbus does (the default);
 *   close=N      N requests, then closes the connection;
 *   silent       none, holding the connection open;
 *   other-id     every request, with the transaction id after the
 *                request's. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <modbus.h>

enum Mode { Answer, CloseAfter, Silent, OtherId };

/* Serves the client connected on ctx until it goes, or the mode ends it. */
static void Serve(modbus_t* ctx, modbus_mapping_t* map, enum Mode mode, int closeAfter)
{
    for (int answered = 0; mode != CloseAfter || answered < closeAfter;) {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        const int rc = modbus_receive(ctx, query);
        if (rc == -1 && errno != EMBBADDATA) return; /* the client went */
        if (rc <= 0 || mode == Silent) continue;
        if (mode == OtherId) {
            /* libmodbus answers with the id the request carries. */
            const unsigned id = ((unsigned)query[0] << 8 | query[1]) + 1;
            query[0] = (uint8_t)(id >> 8);
            query[1] = (uint8_t)id;
        }
        modbus_reply(ctx, query, rc, map);
        ++answered;
    }
}

int main(int argc, char** argv)
{
    enum Mode mode = Answer;
    int closeAfter = 0;
    const char* word = argc > 1 ? argv[1] : "answer";
    if (strncmp(word, "close=", 6) == 0) {
        mode = CloseAfter;
        closeAfter = atoi(word + 6);
    } else if (strcmp(word, "silent") == 0) {
        mode = Silent;
    } else if (strcmp(word, "other-id") == 0) {
        mode = OtherId;
    } else if (strcmp(word, "answer") != 0) {
        fprintf(stderr, "usage: modbus_tcp_server [answer|close=N|silent|other-id [CLIENTS]]\n");
        return 2;
    }
    const int clients = argc > 2 ? atoi(argv[2]) : 1;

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
    for (int served = 0; clients == 0 || served < clients; ++served) {
        int listening = server;
        if (modbus_tcp_accept(ctx, &listening) < 0) {
            fprintf(stderr, "modbus_tcp_server: %s\n", modbus_strerror(errno));
            return 1;
        }
        Serve(ctx, map, mode, closeAfter);
        modbus_close(ctx);
    }
    close(server);
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}
