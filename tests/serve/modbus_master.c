/* modbus_master DEVICE: a real Modbus RTU master, libmodbus's own client
 * calls, against a slave that answers as 17 and 18 on DEVICE at 19200 8E1,
 * whose tables were loaded from tests/serve/serve_session.py's values.
 * Every value read is checked; prints a line per step, and exits 1 after
 * the first that fails. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <modbus.h>

/* The helpers below share this one connection, and libmodbus sends every call to the slave last
   set on it. A step therefore depends on the last on() before it as well as on what earlier steps
   wrote. */
static modbus_t* ctx;

/* Does not return, so callers go on without testing for failure themselves. */
static void fail(const char* step, const char* what)
{
    printf("FAIL %s: %s\n", step, what);
    exit(1);
}

static void on(int slave)
{
    if (modbus_set_slave(ctx, slave) != 0) fail("set slave", modbus_strerror(errno));
}

/* The call returned want, or fails with libmodbus's words. */
static void returned(const char* step, int rc, int want)
{
    /* A negative rc is libmodbus's error return, the only case where errno's words are added. A
       wrong but non-negative count leaves the brackets empty, since errno would then be left from
       something else. */
    if (rc != want) {
        char what[128];
        snprintf(what, sizeof what, "returned %d, not %d (%s)", rc, want, rc < 0 ? modbus_strerror(errno) : "");
        fail(step, what);
    }
}

/* Neither got nor want is bounds-checked: count must be at most MODBUS_MAX_READ_REGISTERS, and
   want must hold at least count values. The count is checked first, so only registers really
   received are compared. */
static void registers(const char* step, int address, int count, const uint16_t* want)
{
    uint16_t got[MODBUS_MAX_READ_REGISTERS];
    returned(step, modbus_read_registers(ctx, address, count, got), count);
    for (int i = 0; i < count; ++i) {
        if (got[i] != want[i]) {
            char what[64];
            snprintf(what, sizeof what, "register %d is %04X, not %04X", address + i, got[i], want[i]);
            fail(step, what);
        }
    }
    printf("ok %s\n", step);
}

/* libmodbus unpacks bits to one byte each, 0 or 1, so want is written the same way. got has room
   for 64 of them, which caps count. */
static void bits(const char* step, int inputs, int address, int count, const uint8_t* want)
{
    uint8_t got[64];
    returned(step, (inputs ? modbus_read_input_bits : modbus_read_bits)(ctx, address, count, got), count);
    for (int i = 0; i < count; ++i) {
        if (got[i] != want[i]) {
            char what[64];
            snprintf(what, sizeof what, "bit %d is %d, not %d", address + i, got[i], want[i]);
            fail(step, what);
        }
    }
    printf("ok %s\n", step);
}

/* A raw request refused with the exception code want: libmodbus reads the
 * answer of a raw request and leaves it to the caller. */
static void refused(const char* step, const uint8_t* request, int length, int want)
{
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    /* The request is given without its CRC; libmodbus adds those two bytes and counts them, so a
       request of 4 bytes returns 6. */
    returned(step, modbus_send_raw_request(ctx, request, length), length + 2);
    /* An exception answer is five bytes: slave, function with its high bit set, exception code and
       two of CRC. Function 0x03 comes back as 0x83. */
    returned(step, modbus_receive_confirmation(ctx, answer), 5);
    if (answer[0] != request[0] || answer[1] != (request[1] | 0x80) || answer[2] != want) {
        char what[64];
        snprintf(what, sizeof what, "answered %02X %02X %02X", answer[0], answer[1], answer[2]);
        fail(step, what);
    }
    printf("ok %s\n", step);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: modbus_master DEVICE\n");
        return 2;
    }
    ctx = modbus_new_rtu(argv[1], 19200, 'E', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) fail("connect", modbus_strerror(errno));
    on(17);

    registers("read holding registers from the values file", 107, 3, (const uint16_t[]){ 0x022B, 0x0000, 0x0064 });

    uint16_t inputs[2];
    returned("read input registers", modbus_read_input_registers(ctx, 8, 2, inputs), 2);
    if (inputs[0] != 0x000A || inputs[1] != 0xBEEF) fail("read input registers", "not 000A BEEF");
    printf("ok read input registers\n");

    bits("read discrete inputs", 1, 196, 4, (const uint8_t[]){ 1, 0, 1, 0 });

    /* Register 200 keeps the 1 from here, which the check that slaves 17 and 18 have separate
       tables uses later. */
    const uint16_t written[] = { 1, 2, 3, 4, 5 };
    returned("write registers", modbus_write_registers(ctx, 200, 5, written), 5);
    registers("write registers, read back", 200, 5, written);

    returned("write register", modbus_write_register(ctx, 5, 0x1234), 1);
    registers("write register, read back", 5, 1, (const uint16_t[]){ 0x1234 });

    /* The read starts one register before the write and ends one after it: 299 to 303 around 300
       to 302. The expected values hold only if the slave writes before it reads and leaves both
       neighbours alone. */
    uint16_t read[5];
    returned("write and read registers",
             modbus_write_and_read_registers(ctx, 300, 3, (const uint16_t[]){ 0xAAAA, 0xBBBB, 0xCCCC }, 299, 5, read), 5);
    const uint16_t readWant[] = { 0x0000, 0xAAAA, 0xBBBB, 0xCCCC, 0x0000 };
    if (memcmp(read, readWant, sizeof read) != 0) fail("write and read registers", "read not 0000 AAAA BBBB CCCC 0000");
    printf("ok write and read registers\n");

    /* The slave keeps the bits set in the first mask and takes the others from the second. 0x0025
       without the bits of 0x00F2 is 0x0005, so the result 0x0017 needs kept bits of 0x0012 from
       the loaded value. */
    returned("mask write register", modbus_mask_write_register(ctx, 4, 0x00F2, 0x0025), 1);
    registers("mask write register, read back", 4, 1, (const uint16_t[]){ 0x0017 });

    uint8_t id[MODBUS_MAX_PDU_LENGTH];
    const char identity[] = "Dulmex Pump 1.2";
    const int idLength = modbus_report_slave_id(ctx, sizeof id, id);
    /* The length is checked before the bytes, as the identity arrives without a terminating zero:
       slave id and run indicator, then 15 characters, 17 in all. */
    returned("report slave id", idLength, 2 + (int)strlen(identity));
    if (id[0] != 17 || id[1] != 0xFF || memcmp(id + 2, identity, strlen(identity)) != 0)
        fail("report slave id", "not 17, run indicator FF, the identity");
    printf("ok report slave id\n");

    /* Twelve coils do not fill whole bytes: they travel as 0xCD and 0x05, first coil in the lowest
       bit, so the packing is tested across a byte boundary. */
    const uint8_t coils[] = { 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0 };
    returned("write bits", modbus_write_bits(ctx, 10, 12, coils), 12);
    bits("write bits, read back", 0, 10, 12, coils);
    returned("write bit", modbus_write_bit(ctx, 3, 1), 1);
    bits("write bit, read back with the values file's coil 0", 0, 0, 4, (const uint8_t[]){ 1, 0, 0, 1 });

    /* Each slave has tables of its own. */
    on(18);
    /* Slave 17 already holds 1 at this address, so a 0 here shows that its write did not reach
       slave 18. The 7 written next tests the other direction. */
    registers("slave 18's registers are its own", 200, 1, (const uint16_t[]){ 0 });
    returned("write slave 18's register", modbus_write_register(ctx, 200, 7), 1);
    on(17);
    registers("slave 17's stay as written", 200, 1, (const uint16_t[]){ 1 });

    registers("read 125 registers, the most", 1000, 125, (const uint16_t[125]){ 0 });

    returned("read past the last address", modbus_read_registers(ctx, 65535, 2, read), -1);
    /* A timeout would also return -1; errno tells the slave's illegal-address exception from that. */
    if (errno != EMBXILADD) fail("read past the last address", modbus_strerror(errno));
    printf("ok read past the last address\n");
    refused("a function not served", (const uint8_t[]){ 17, 0x41, 0x00, 0x01 }, 4, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    refused("a read of no registers", (const uint8_t[]){ 17, 0x03, 0x00, 0x00, 0x00, 0x00 }, 6, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);

    /* A broadcast: both slaves take it, neither answers. libmodbus waits
     * for an answer it never gets. */
    on(MODBUS_BROADCAST_ADDRESS);
    /* The result goes unchecked because no answer can confirm a broadcast. The two reads that
       follow are the check. */
    modbus_write_register(ctx, 400, 0x4242);
    on(17);
    registers("a broadcast reached slave 17", 400, 1, (const uint16_t[]){ 0x4242 });
    on(18);
    registers("and slave 18", 400, 1, (const uint16_t[]){ 0x4242 });

    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
