#!/usr/bin/env python3
"""make_map.py SPACING MAP: a register map of the bench session's bus
(tests/session: slaves 1 to 4 polled most, any address read), for
--frames --map: for each of those slaves and each table, a value every
SPACING addresses, of every type in turn (orders, scales and units among
them), coils and inputs as bits; and a row of every slave's every SPACING
addresses from the middle up. A read of 125 registers finds a value or
two of them where SPACING is 64, a read of 2000 coils about 31; a write
too."""
import sys

TYPES = ["u16", "i16*0.1-40", "f32/CDAB", "u32", "i64/HGFEDCBA", "str:4/BA", "bits", "f64", "hex"]
SIZE = {"u16": 1, "i16*0.1-40": 1, "f32/CDAB": 2, "u32": 2, "i64/HGFEDCBA": 4, "str:4/BA": 4, "bits": 1, "f64": 4,
        "hex": 1}
TABLES = ["coil", "discrete", "input", "holding"]
HALF = 32768


def main():
    spacing, path = int(sys.argv[1]), sys.argv[2]
    rows = ["# the bench session's bus", "slave,table,address,type,name,unit"]
    for slave in range(1, 5):
        for table in TABLES:
            bits = table in ("coil", "discrete")
            # Registers up to the middle: the upper half is every slave's.
            for n, address in enumerate(range(0, 65536 if bits else HALF, spacing)):
                kind = TYPES[n % len(TYPES)]
                if not bits and address + SIZE[kind] > HALF:
                    continue
                rows.append("%d,%s,%d,%s,%s_%d_%d,%s" % (slave, table, address, "" if bits else kind,
                                                        table, slave, address, "" if bits else "unit"))
    for table in ("input", "holding"):
        for n, address in enumerate(range(HALF, 65536, spacing)):
            kind = TYPES[n % len(TYPES)]
            if address + SIZE[kind] <= 65536:
                rows.append("*,%s,%d,%s,any_%s_%d,m3/h" % (table, address, kind, table, address))
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")


main()
