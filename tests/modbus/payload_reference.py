#!/usr/bin/env python3
"""payload_reference.py -- PROBE [ARGS...]

The register values of modbus/register_values.h checked against pymodbus's
own payload decoder and builder (BinaryPayloadDecoder.fromRegisters and
BinaryPayloadBuilder, with their byteorder and wordorder; Debian's
python3-pymodbus 3.0) as the reference: every type in every order, one
table of them, on random registers and on the awkward values (NaN, the
infinities, -0.0, subnormals, the extremes of each whole type, text of odd
lengths and with NULs). For each:
  - decoding: the text and the JSON value the probe writes read back as
    pymodbus's value (a real number bit for bit, and in the fewest digits
    that do so);
  - encoding: the registers the probe makes of the value's text are the
    builder's, and what the builder refuses as too large the probe refuses.
The probe (tests/modbus/register_values_probe.cpp, under Wine for a Windows
build) runs once, every request a line on its standard input."""

import json
import math
import random
import struct
import subprocess
import sys

from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

BIG, LITTLE = Endian.Big, Endian.Little

# Our orders as pymodbus's byte order (within a register) and word order.
ORDERS = {
    1: [(None, BIG, BIG)],
    2: [("ABCD", BIG, BIG), ("CDAB", BIG, LITTLE), ("BADC", LITTLE, BIG), ("DCBA", LITTLE, LITTLE)],
    4: [("ABCDEFGH", BIG, BIG), ("GHEFCDAB", BIG, LITTLE), ("BADCFEHG", LITTLE, BIG), ("HGFEDCBA", LITTLE, LITTLE)],
}
TEXT_ORDERS = [("AB", BIG), ("BA", LITTLE)]

# Our numbers: type, registers, pymodbus's name, signed, real.
NUMBERS = [
    ("u16", 1, "16bit_uint", False, False),
    ("i16", 1, "16bit_int", True, False),
    ("u32", 2, "32bit_uint", False, False),
    ("i32", 2, "32bit_int", True, False),
    ("f32", 2, "32bit_float", True, True),
    ("u64", 4, "64bit_uint", False, False),
    ("i64", 4, "64bit_int", True, False),
    ("f64", 4, "64bit_float", True, True),
]
TEXT_LENGTHS = [1, 2, 3, 5, 8]
RANDOM_CASES = 200
rng = random.Random(33)


def real_of_bits(bits, single):
    return struct.unpack(">f" if single else ">d", bits.to_bytes(4 if single else 8, "big"))[0]


def awkward_reals(single):
    # sign, exponent and fraction fields of the format
    fraction_bits, exponent_bits = (23, 8) if single else (52, 11)
    top = (1 << exponent_bits) - 1
    fields = [(0, 0, 1), (0, 0, (1 << fraction_bits) - 1), (0, 1, 0), (1, 0, 1),  # subnormals, the least normal
              (0, top - 1, (1 << fraction_bits) - 1), (1, top - 1, (1 << fraction_bits) - 1)]  # the largest
    values = [real_of_bits(s << (exponent_bits + fraction_bits) | e << fraction_bits | f, single) for s, e, f in fields]
    values += [math.nan, math.inf, -math.inf, 0.0, -0.0, 25.5, -1.25, 1e16, 1e-5, 123456789.0, 0.1, 1 / 3]
    # as the format holds them
    return [struct.unpack(">f", struct.pack(">f", v))[0] if single else v for v in values]


def awkward_wholes(registers, signed):
    bits = 16 * registers
    low, high = (-(1 << bits - 1), (1 << bits - 1) - 1) if signed else (0, (1 << bits) - 1)
    return [low, low + 1, high - 1, high, 0, 1] + ([-1] if signed else [])


def pymodbus_decode(name, words, byteorder, wordorder):
    decoder = BinaryPayloadDecoder.fromRegisters(words, byteorder=byteorder, wordorder=wordorder)
    return getattr(decoder, "decode_" + name)()


def pymodbus_build(name, value, byteorder, wordorder):
    builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
    getattr(builder, "add_" + name)(value)
    return builder.to_registers()


def pymodbus_text(words, byteorder):
    # decode_string takes no byte order: the characters of a byte-swapped
    # text are those of pymodbus's byte-swapped 16-bit reading of each word.
    if byteorder == BIG:
        return BinaryPayloadDecoder.fromRegisters(words, byteorder=BIG).decode_string(2 * len(words))
    decoder = BinaryPayloadDecoder.fromRegisters(words, byteorder=LITTLE)
    return b"".join(struct.pack(">H", decoder.decode_16bit_uint()) for _ in words)


def pymodbus_build_text(text, registers, byteorder):
    # repack reads each pair of characters in the builder's byte order.
    builder = BinaryPayloadBuilder(byteorder=byteorder, repack=byteorder == LITTLE)
    builder.add_string(text)
    words = builder.to_registers()
    return words + [0] * (registers - len(words))  # padded with NULs


# What register_values.h says a value is written as.
def text_form(data):
    data = data.rstrip(b"\0")
    return '"' + "".join(chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else "\\x%02X" % c for c in data) + '"'


def bits_form(word):
    bits = [str(i) for i in range(16) if word >> i & 1]
    said = "no bits" if not bits else ("bit " if len(bits) == 1 else "bits ") + " ".join(bits)
    return "0x%04X (%s)" % (word, said)


def same_real(got, value, single):
    form = ">f" if single else ">d"
    try:
        return struct.pack(form, got) == struct.pack(form, value)
    except OverflowError:  # beyond the largest float
        return False


def fewest_digits_text(value, single):
    """The value in C's %e form, in the fewest digits that read back as it."""
    for digits in range(1, 18):
        text = "%.*e" % (digits - 1, value)
        if same_real(float(text), value, single):
            return text
    return None


def real_text_right(text, value, single):
    """The text reads back as the value, and is no longer than its fewest
    digits in %e form (an integral value may be its digits, where shorter)."""
    if math.isnan(value):
        return text == "nan"
    if math.isinf(value):
        return text == ("inf" if value > 0 else "-inf")
    try:
        got = float(text)
    except ValueError:
        return False
    return same_real(got, value, single) and len(text) <= len(fewest_digits_text(value, single))


def real_json_right(text, value, single):
    read = json.loads(text)
    if isinstance(read, str):
        return (read == "nan" and math.isnan(value)) or (math.isinf(value) and read == ("inf" if value > 0 else "-inf"))
    if math.isnan(value) or math.isinf(value):
        return False
    # A JSON reader may take -0 as the whole number 0.
    return same_real(float(read), value, single) or (read == 0 and value == 0)


class Cases:
    def __init__(self):
        self.requests = []
        self.checks = []

    def add(self, request, check, what):
        self.requests.append(request)
        self.checks.append((check, what, request))


def words_text(words):
    return " ".join("%04X" % w for w in words)


def decode_case(cases, type_text, words, right, what):
    def check(answer):
        if not answer.startswith("ok "):
            return False
        text, _, value_json = answer[3:].partition("\t")
        return right(text, value_json)
    cases.add("decode %s %s" % (type_text, words_text(words)), check, what)


def encode_case(cases, type_text, text, words, what):
    """words: the registers expected, None for a refusal, or a predicate on them."""
    def check(answer):
        if words is None:
            return answer.startswith("refused ")
        if not answer.startswith("ok "):
            return False
        got = [int(w, 16) for w in answer[3:].split()]
        return words(got) if callable(words) else got == words
    cases.add("encode %s %s" % (type_text, text), check, what)


def number_cases(cases):
    for name, registers, pymodbus, signed, real in NUMBERS:
        single = real and registers == 2
        for order, byteorder, wordorder in ORDERS[registers]:
            type_text = name + ("/" + order if order else "")
            # Bound now: the checks run once the probe has answered.
            decode = lambda words, p=pymodbus, b=byteorder, w=wordorder: pymodbus_decode(p, words, b, w)
            build = lambda value, p=pymodbus, b=byteorder, w=wordorder: pymodbus_build(p, value, b, w)

            def right(value, real=real, single=single):
                if real:
                    return lambda text, j: real_text_right(text, value, single) and real_json_right(j, value, single)
                return lambda text, j: int(text) == value and json.loads(j) == value

            randoms = [[rng.randrange(65536) for _ in range(registers)] for _ in range(RANDOM_CASES)]
            awkward = [build(v) for v in (awkward_reals(single) if real else awkward_wholes(registers, signed))]
            for words in randoms + awkward:
                value = decode(words)
                what = "%s of %s: pymodbus reads %r" % (type_text, words_text(words), value)
                decode_case(cases, type_text, words, right(value), what)
                # Written back from Python's own text of the value.
                text = repr(value) if real else str(value)
                expected = build(value)
                if real and math.isnan(value):
                    expected = lambda got, decode=decode: math.isnan(decode(got))
                encode_case(cases, type_text, text, expected, "%s %s: pymodbus builds %s" % (type_text, text, expected))
            if real:
                if single:
                    for too_large in (1e39, -3.5e38, 1e300):
                        try:
                            build(too_large)
                        except (OverflowError, struct.error):
                            encode_case(cases, type_text, repr(too_large), None, "%s %r is refused by pymodbus" % (type_text, too_large))
            else:
                bits = 16 * registers
                low, high = (-(1 << bits - 1), (1 << bits - 1) - 1) if signed else (0, (1 << bits) - 1)
                for outside in (low - 1, high + 1):
                    try:
                        build(outside)
                        raise SystemExit("pymodbus took %s %d" % (name, outside))
                    except struct.error:
                        pass
                    expected_message = "refused %s takes %d to %d, not %d" % (name, low, high, outside)
                    cases.add("encode %s %d" % (type_text, outside), lambda answer, m=expected_message: answer == m,
                              "%s %d: pymodbus refuses it; said as %r" % (type_text, outside, expected_message))


def text_cases(cases):
    awkward = [b"", b"A", b"AB", b"ABC", b"A\0B", b"\0\0A", b"\0", b"caf\xe9", b'"\\', b"\x01\x7f\xff", b"A B,C#"]
    for registers in TEXT_LENGTHS:
        for order, byteorder in TEXT_ORDERS:
            type_text = "str:%d/%s" % (registers, order)
            texts = [t for t in awkward if len(t) <= 2 * registers]
            texts += [bytes(rng.choice(b"\0\0AZaz09 \x01\x80\xff\\\"") for _ in range(rng.randrange(2 * registers + 1)))
                      for _ in range(RANDOM_CASES // 4)]
            randoms = [[rng.randrange(65536) for _ in range(registers)] for _ in range(RANDOM_CASES // 4)]
            for words in randoms + [pymodbus_build_text(t, registers, byteorder) for t in texts]:
                data = pymodbus_text(words, byteorder)
                right = lambda text, j, data=data: (text == text_form(data) and
                                                    json.loads(j) == data.rstrip(b"\0").decode("latin-1"))
                decode_case(cases, type_text, words, right, "%s of %s: pymodbus reads %r" % (type_text, words_text(words), data))
            for data in texts:
                expected = pymodbus_build_text(data, registers, byteorder)
                for text in (text_form(data), text_form(data)[1:-1]):
                    if text == "":
                        continue  # an empty request line's value
                    encode_case(cases, type_text, text, expected, "%s %s: pymodbus builds %s" % (type_text, text, expected))
            too_long = b"x" * (2 * registers + 1)
            encode_case(cases, type_text, text_form(too_long), None, "%s %r is too long" % (type_text, too_long))


def word_cases(cases):
    for _ in range(RANDOM_CASES):
        words = [rng.randrange(65536)]
        value = pymodbus_decode("16bit_uint", words, BIG, BIG)
        decode_case(cases, "bits", words, lambda t, j, v=value: t == bits_form(v) and json.loads(j) == v,
                    "bits of %s: pymodbus reads %d" % (words_text(words), value))
        decode_case(cases, "hex", words, lambda t, j, v=value: t == "%04X" % v and json.loads(j) == v,
                    "hex of %s: pymodbus reads %d" % (words_text(words), value))
        built = pymodbus_build("16bit_uint", value, BIG, BIG)
        for type_text, text in (("bits", "0x%04X" % value), ("bits", str(value)), ("hex", "%04X" % value)):
            encode_case(cases, type_text, text, built, "%s %s: pymodbus builds %s" % (type_text, text, built))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    cases = Cases()
    number_cases(cases)
    text_cases(cases)
    word_cases(cases)
    run = subprocess.run(sys.argv[1:], input="".join(r + "\n" for r in cases.requests), capture_output=True,
                         text=True, encoding="latin-1", timeout=600)
    answers = run.stdout.splitlines()
    if run.returncode != 0 or len(answers) != len(cases.requests):
        raise SystemExit("the probe answered %d of %d requests, exit %d: %s" %
                         (len(answers), len(cases.requests), run.returncode, run.stderr))
    failures = [(what, request, answer) for (check, what, request), answer in zip(cases.checks, answers)
                if not check(answer)]
    for what, request, answer in failures[:20]:
        print("MISMATCH %s\n  asked: %s\n  got:   %s" % (what, request, answer))
    print("%d requests, %d types and orders; %d differ from pymodbus" %
          (len(cases.requests), len({r.split()[1] for r in cases.requests}), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
