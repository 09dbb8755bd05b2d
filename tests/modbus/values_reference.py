#!/usr/bin/env python3
"""values_reference.py [--schema PATH] -- COMMAND...

dulmex-crc --frames --as TYPE, the real program (COMMAND, under Wine for a
Windows build), on a capture of generated frames, its records (--json) and
its lines read back against pymodbus's own payload decoder
(BinaryPayloadDecoder, Debian's python3-pymodbus 3.0) as the reference:
every type in every order, on random registers and on the awkward values
(NaN, the infinities, -0.0, subnormals, the extremes of each whole type,
text of odd lengths and with NULs), a few scaled types against exact
decimal arithmetic. Each value rides in a read's answer (functions 3 and
4, after their request), in a write's request (16, and 6 for one
register) or in read/write multiple registers' (23) request and answer,
one to four values a frame from a random start address, some with a
register left over: each must come out at its address, of its type and
order, as pymodbus reads it, and nothing where no value is carried (a
read's request, a write's answer). With --schema, every record fits the
records' JSON Schema too."""

import decimal
import json
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from payload_reference import (BIG, LITTLE, NUMBERS, ORDERS, TEXT_ORDERS, awkward_reals, awkward_wholes,  # noqa: E402
                               bits_form, pymodbus_build, pymodbus_build_text, pymodbus_decode, pymodbus_text,
                               real_text_right, text_form)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import crc  # noqa: E402

RANDOM_VALUES = 60
TEXT_LENGTHS = [1, 2, 3, 5]
AWKWARD_TEXTS = [b"", b"A", b"AB", b"ABC", b"A\0B", b"\0\0A", b"\0", b"caf\xe9", b'"\\', b"\x01\x7f\xff", b"A B, C#"]
# Scaled types, read against exact decimal arithmetic: type, pymodbus's
# name of the raw type, its registers, byte and word order, scale, offset.
SCALED = [("u16*0.1", "16bit_uint", 1, BIG, BIG, "0.1", "0"), ("i16*0.1-40", "16bit_int", 1, BIG, BIG, "0.1", "-40"),
          ("i32/CDAB*0.01", "32bit_int", 2, BIG, LITTLE, "0.01", "0")]
SLAVE = 17
rng = random.Random(34)


def words_bytes(words):
    return b"".join(w.to_bytes(2, "big") for w in words)


def raw_number(text):
    """JSON numbers kept as the text they were written as."""
    return ("number", text)


class Kind:
    """One type as --as takes it, and what pymodbus makes of its registers:
    right(words) gives check(text, json_value) for the value of the words,
    and that value; writing(words) gives the text that writes the value
    back, and whether registers are those pymodbus builds of it."""

    def __init__(self, type_text, shown, size, right, writing):
        self.type_text, self.shown, self.size, self.right, self.writing = type_text, shown, size, right, writing


def number_kinds():
    kinds = []
    for name, registers, pymodbus, signed, real in NUMBERS:
        single = real and registers == 2
        for order, byteorder, wordorder in ORDERS[registers]:
            def right(words, p=pymodbus, b=byteorder, w=wordorder, real=real, single=single):
                value = pymodbus_decode(p, words, b, w)
                if real:
                    def check(text, got):
                        if isinstance(got, tuple):
                            return real_text_right(text, value, single) and real_text_right(got[1], value, single)
                        return real_text_right(text, value, single) and got == text and (
                            math.isnan(value) or math.isinf(value))
                    return check, value
                return (lambda text, got: int(text) == value and got == ("number", str(value))), value
            shown = name + ("/" + order if order else "")
            build = lambda v, p=pymodbus, b=byteorder, w=wordorder: pymodbus_build(p, v, b, w)
            decode = lambda words, p=pymodbus, b=byteorder, w=wordorder: pymodbus_decode(p, words, b, w)

            def writing(words, decode=decode, build=build, real=real):
                value = decode(words)
                if not real:
                    return str(value), lambda got: got == build(value)
                if math.isnan(value):
                    return "nan", lambda got: math.isnan(decode(got))
                text = ("inf" if value > 0 else "-inf") if math.isinf(value) else repr(value)
                return text, lambda got: got == build(value)
            kind = Kind(shown, shown, registers, right, writing)
            awkward = [build(v) for v in (awkward_reals(single) if real else awkward_wholes(registers, signed))]
            kinds.append((kind, awkward))
    return kinds


def text_kinds():
    kinds = []
    for registers in TEXT_LENGTHS:
        for order, byteorder in TEXT_ORDERS:
            def right(words, b=byteorder):
                data = pymodbus_text(words, b)
                return (lambda text, got: text == text_form(data) and got == data.rstrip(b"\0").decode("latin-1")), data
            def writing(words, b=byteorder, n=registers):
                data = pymodbus_text(words, b).rstrip(b"\0")
                return text_form(data), lambda got: got == pymodbus_build_text(data, n, b)
            type_text = "str:%d/%s" % (registers, order)
            awkward = [pymodbus_build_text(t, registers, byteorder) for t in AWKWARD_TEXTS if len(t) <= 2 * registers]
            kinds.append((Kind(type_text, type_text, registers, right, writing), awkward))
    return kinds


def word_kinds():
    def bits(words):
        value = pymodbus_decode("16bit_uint", words, BIG, BIG)
        return (lambda text, got: text == bits_form(value) and got == ("number", str(value))), value

    def hexes(words):
        value = pymodbus_decode("16bit_uint", words, BIG, BIG)
        return (lambda text, got: text == "%04X" % value and got == ("number", str(value))), value
    def writing(form):
        return lambda words: (form % words[0], lambda got: got == words)
    return [(Kind("bits", "bits", 1, bits, writing("0x%04X")), [[0], [0xFFFF], [1], [0x8000]]),
            (Kind("hex", "hex", 1, hexes, writing("%04X")), [[0], [0xFFFF]])]


def scaled_kinds():
    kinds = []
    for type_text, pymodbus, registers, byteorder, wordorder, scale, offset in SCALED:
        def right(words, p=pymodbus, b=byteorder, w=wordorder, s=scale, o=offset):
            worth = decimal.Decimal(pymodbus_decode(p, words, b, w)) * decimal.Decimal(s) + decimal.Decimal(o)
            value = float(worth)
            return (lambda text, got: float(text) == value and isinstance(got, tuple) and float(got[1]) == value and
                    len(text) <= len(repr(value))), worth
        def writing(words, right=right):
            return str(right(words)[1]), lambda got: got == words
        kinds.append((Kind(type_text, type_text, registers, right, writing), [[0] * registers, [0xFFFF] * registers]))
    return kinds


def random_words(size):
    return [rng.randrange(65536) for _ in range(size)]


class Capture:
    """The frames of a capture, and what each frame's values must be."""

    def __init__(self, kind):
        self.kind = kind
        self.frames = []
        self.expected = []  # a frame each: None for no values, else (start, [words of each value], left over)

    def add(self, frame, expected):
        self.frames.append(crc(frame))
        self.expected.append(expected)

    def values(self, groups, function):
        """One frame's values: groups of words, a value each, and perhaps a
        register left over."""
        size = self.kind.size
        left = [rng.randrange(65536)] if size > 1 and rng.random() < 0.25 else []
        words = [w for g in groups for w in g] + left
        start = rng.randrange(0, 65536 - len(words))
        expected = (start, groups, len(left))
        data = words_bytes(words)
        head = bytes([SLAVE, function])
        if function in (3, 4):
            self.add(head + start.to_bytes(2, "big") + len(words).to_bytes(2, "big"), None)
            self.add(head + bytes([len(data)]) + data, expected)
        elif function == 16:
            self.add(head + start.to_bytes(2, "big") + len(words).to_bytes(2, "big") + bytes([len(data)]) + data, expected)
            self.add(head + start.to_bytes(2, "big") + len(words).to_bytes(2, "big"), None)
        elif function == 6:
            self.add(head + start.to_bytes(2, "big") + data, expected)
            self.add(head + start.to_bytes(2, "big") + data, None)  # its echo
        else:  # 23: the registers it writes, then those it reads, from another start
            read_start = rng.randrange(0, 65536 - len(words))
            self.add(head + read_start.to_bytes(2, "big") + len(words).to_bytes(2, "big") + start.to_bytes(2, "big") +
                     len(words).to_bytes(2, "big") + bytes([len(data)]) + data, expected)
            self.add(head + bytes([len(data)]) + data, (read_start, groups, len(left)))


def capture_of(kind, awkward):
    capture = Capture(kind)
    values = awkward + [random_words(kind.size) for _ in range(RANDOM_VALUES)]
    while values:
        take = min(len(values), rng.randrange(1, 5))
        groups, values = values[:take], values[take:]
        one = kind.size == 1 and take == 1
        function = rng.choice([3, 4, 16, 23] + ([6] if one else []))
        capture.values(groups, function)
    return capture


def run(command, args, capture):
    text = "".join(" ".join("%02X" % b for b in frame) + "\n" for frame in capture.frames)
    done = subprocess.run(command + ["--frames"] + args, input=text.encode(), capture_output=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit("%s %s: exit %d: %s" % (capture.kind.type_text, args, done.returncode, done.stderr.decode()))
    return done.stdout.decode("latin-1").replace("\r\n", "\n").splitlines()


def line_values(line, kind, start, count, left):
    """The texts of the count values a line says from start, split at each
    one's address; None where it does not say them so."""
    lead = " = " + kind.shown + " "
    if lead not in line:
        return None
    rest = line[line.find(lead) + len(lead):]
    texts = []
    for i in range(count):
        address = "%d: " % (start + i * kind.size)
        after = ", %d: " % (start + (i + 1) * kind.size)
        if not rest.startswith(address):
            return None
        end = rest.find(after) if i + 1 < count or left else len(rest)
        texts.append(rest[len(address):end])
        rest = rest[end + 2:]
    return texts


def value_right(kind, words, address, text, value):
    """Whether a value's text and record are those of pymodbus's reading of
    its words, at its address, of its type and order."""
    name, _, order = kind.shown.partition("/")
    check, _ = kind.right(words)
    return (value.get("address") == ("number", str(address)) and value.get("type") == name.partition("*")[0] and
            value.get("order", "") == order.partition("*")[0] and check(text, value.get("value")))


def all_kinds():
    """Every type in every order, with its awkward values' registers."""
    return number_kinds() + text_kinds() + word_kinds() + scaled_kinds()


def check_kind(command, kind, awkward, schema):
    """The failures of one type: (what, got)."""
    capture = capture_of(kind, awkward)
    texts = run(command, ["--json", "--as", kind.type_text], capture)
    if schema:
        for text in texts:
            schema.validate(json.loads(text))
    records = [json.loads(l, parse_float=raw_number, parse_int=raw_number) for l in texts]
    lines = run(command, ["--as", kind.type_text], capture)
    failures = []
    if len(records) != len(capture.frames) or len(lines) != len(capture.frames):
        return [("%s: %d records and %d lines for %d frames" % (kind.type_text, len(records), len(lines),
                                                               len(capture.frames)), "")]
    for record, line, expected in zip(records, lines, capture.expected):
        what = "%s: %s" % (kind.type_text, record["bytes"])
        if expected is None:
            if "values" in record or " = " + kind.shown in line:
                failures.append((what + ": values where none are carried", line))
            continue
        start, groups, left = expected
        values = record.get("values", [])
        texts = line_values(line, kind, start, len(groups), left)
        if len(values) != len(groups) or texts is None:
            failures.append((what + ": %d values from %d" % (len(groups), start), line))
            continue
        for i, (group, text, value) in enumerate(zip(groups, texts, values)):
            if not value_right(kind, group, start + i * kind.size, text, value):
                failures.append(("%s value %d: pymodbus reads %r" % (what, i, kind.right(group)[1]),
                                 "%s | %r" % (text, value)))
        said_left = record.get("values_left")
        if left and (said_left != {"address": ("number", str(start + len(groups) * kind.size)),
                                   "registers": ("number", "1")} or not line.endswith(": 1 register left")):
            failures.append((what + ": a register left over", line))
        if not left and said_left is not None:
            failures.append((what + ": no register left over", line))
    return failures


def main():
    args = sys.argv[1:]
    if "--" not in args or not args[args.index("--") + 1:]:
        raise SystemExit(__doc__)
    options, command = args[:args.index("--")], args[args.index("--") + 1:]
    schema = None
    if "--schema" in options:
        import jsonschema
        with open(options[options.index("--schema") + 1]) as f:
            schema = jsonschema.Draft202012Validator(json.load(f))
    kinds = all_kinds()
    failures = []
    values = 0
    for kind, awkward in kinds:
        failures += check_kind(command, kind, awkward, schema)
        values += len(awkward) + RANDOM_VALUES
    for what, got in failures[:20]:
        print("MISMATCH %s\n  got: %s" % (what, got))
    print("%d types and orders, %d values each in a read's answer or a write's request; %d differ from pymodbus" %
          (len(kinds), RANDOM_VALUES, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
