// The AVX2 kernel: 32 characters a step. Built with AVX2 enabled; run only
// where the processor has it.
#include "hex_block_scan.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

// For every set of bits in eight characters, the byte shuffle that gathers
// the pairs starting at those bits to the front, and how many there are.
struct PackTable {
    unsigned char control[256][8];
    unsigned char count[256];

    constexpr PackTable() : control(), count()
    {
        for (unsigned bits = 0; bits < 256; ++bits) {
            unsigned n = 0;
            for (unsigned i = 0; i < 8; ++i)
                if (bits & (1u << i)) control[bits][n++] = static_cast<unsigned char>(i);
            count[bits] = static_cast<unsigned char>(n);
            for (unsigned i = n; i < 8; ++i) control[bits][i] = 0x80;  // zero
        }
    }
};

constexpr PackTable Packs;

// The ten pair starts of a block of "HH HH HH ..." that begins with a pair,
// the pair at 30 left to the next block.
constexpr unsigned TenSpacedPairs = SpacedPairStarts & BitsBelow(30);

// The value of the pair starting at each character (value i * 16 + value
// i + 1) from the digit values; values below 16, so that a 16-bit shift
// carries nothing between bytes.
__m256i PairValues(__m256i value)
{
    // value shifted down one byte across the two 128-bit lanes.
    const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(value, value, 0x81), value, 1);
    return _mm256_or_si256(_mm256_slli_epi16(value, 4), next);
}

// Stores the ten pairs of a block of "HH HH HH ..." at out: six from the low
// half, four from the high; writes 14 bytes.
void StoreTenSpacedPairs(__m256i pairs, unsigned char* out)
{
    const __m256i control = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             2, 5, 8, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(pairs, control);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm256_extracti128_si256(packed, 1));
}

// A lookup of 16 bytes in every 128-bit lane, by the low four bits of index.
__m256i Lookup(const unsigned char (&table)[16], __m256i index)
{
    const __m256i t = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
    return _mm256_shuffle_epi8(t, index);
}

// A character's kinds, as bits set in both its entries by low and by high
// four bits (none for bytes at or above 0x80); and what to add to the low
// four bits for a digit's value.
constexpr char DigitKinds = 1 | 2;  // "0"-"9"; "A"-"F" and "a"-"f"
constexpr char LineBlankKind = 4;   // a tab, LF or CR
constexpr char SpaceKind = 8;
const unsigned char KindByLow[16] = { 9, 3, 3, 3, 3, 3, 3, 1, 1, 5, 4, 0, 0, 4, 0, 0 };
const unsigned char KindByHigh[16] = { 4, 0, 8, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
const unsigned char AddByHigh[16] = { 0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// 32 characters by their four-bit halves, and their kinds.
struct Characters {
    __m256i low;
    __m256i high;
    __m256i kinds;
};

Characters CharactersAt(const char* text)
{
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    Characters chars;
    chars.low = _mm256_and_si256(c, low4);
    chars.high = _mm256_and_si256(_mm256_srli_epi16(c, 4), low4);
    chars.kinds = _mm256_and_si256(Lookup(KindByLow, chars.low), Lookup(KindByHigh, chars.high));
    return chars;
}

// All ones for each character of none of the kinds.
__m256i NoneOfKinds(const Characters& chars, char kinds)
{
    return _mm256_cmpeq_epi8(_mm256_and_si256(chars.kinds, _mm256_set1_epi8(kinds)), _mm256_setzero_si256());
}

// The characters of any of the kinds, a bit each.
unsigned OfKinds(const Characters& chars, char kinds)
{
    return ~static_cast<unsigned>(_mm256_movemask_epi8(NoneOfKinds(chars, kinds)));
}

// Each digit's value; for a blank, a value below 16 too, and for any other
// character one that may not be.
__m256i DigitValues(const Characters& chars)
{
    return _mm256_add_epi8(chars.low, Lookup(AddByHigh, chars.high));
}

template <bool AllBlanks>
void ClassifyAvx2(const char* text, HexBlockClasses<32>& classes)
{
    const Characters chars = CharactersAt(text);
    const __m256i notDigit = NoneOfKinds(chars, DigitKinds);
    // Other characters' values cleared, for PairValues.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(classes.pairAt),
                        PairValues(_mm256_andnot_si256(notDigit, DigitValues(chars))));
    classes.digits = ~static_cast<unsigned>(_mm256_movemask_epi8(notDigit));
    classes.spaces = OfKinds(chars, AllBlanks ? SpaceKind | LineBlankKind : SpaceKind);
}

// Stores the pairs starting at the set bits of starts, in order, by
// shuffles eight characters at a time, each group's pairs with one
// eight-byte write; returns how many. Writes up to eight bytes past them.
unsigned StoreGroupPairs(__m256i pairs, unsigned starts, unsigned char* out)
{
    const __m128i halves[2] = { _mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1) };
    unsigned stored = 0;
    for (unsigned group = 0; group < 4; ++group) {
        const unsigned bits = (starts >> (8 * group)) & 0xFF;
        const __m128i half = halves[group / 2];
        const __m128i eight = group % 2 ? _mm_unpackhi_epi64(half, half) : half;
        const __m128i control = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Packs.control[bits]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stored), _mm_shuffle_epi8(eight, control));
        stored += Packs.count[bits];
    }
    return stored;
}

// TakePairs by shuffles; where fewer than 40 bytes are left before outEnd,
// one at a time.
unsigned PackAvx2(const HexBlockClasses<32>& classes, unsigned starts, unsigned char* out, const unsigned char* outEnd)
{
    if (outEnd - out < 40) return TakePairs(classes, starts, out, outEnd);
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(classes.pairAt));
    if (starts == TenSpacedPairs) {
        StoreTenSpacedPairs(pairs, out);
        return 10;
    }
    return StoreGroupPairs(pairs, starts, out);
}

// Blocks of "HH HH ... HH HH" (ten pairs and the next one's first two
// digits) checked and taken with a few shuffles each.
void SpacedRunAvx2(const char* text, size_t blockEnd, unsigned char* bytes, const unsigned char* bytesEnd, HexScan& scan)
{
    const unsigned spaced = SpacedSeparators & BitsBelow(30);
    size_t pos = scan.pos;
    unsigned read = scan.read;
    // As many blocks as both the text and the room for bytes allow.
    const size_t byText = pos + 32 <= blockEnd ? (blockEnd - pos - 32) / 30 + 1 : 0;
    const size_t room = static_cast<size_t>(bytesEnd - (bytes + read));
    const size_t byRoom = room >= 16 ? (room - 16) / 10 + 1 : 0;
    for (size_t blocks = byText < byRoom ? byText : byRoom; blocks; --blocks) {
        const Characters chars = CharactersAt(text + pos);
        const unsigned notHex = ~OfKinds(chars, DigitKinds);
        const unsigned atSpaces = OfKinds(chars, SpaceKind);
        if (((notHex ^ spaced) | (atSpaces ^ spaced)) != 0) break;
        // Digits where pairs are and spaces between: values below 16.
        StoreTenSpacedPairs(PairValues(DigitValues(chars)), bytes + read);
        read += 10;
        pos += 30;
    }
    scan.pos = pos;
    scan.read = read;
}

// Blocks of pairs set apart by any blanks, as a capture's lines run on into
// each other ("HH HH\r\nHH\tHH ..."): each taken whole wherever every run of
// digits in it is one pair; a pair that reaches the block's end starts the
// next block.
void BlankRunAvx2(const char* text, size_t blockEnd, unsigned char* bytes, const unsigned char* bytesEnd, HexScan& scan)
{
    size_t pos = scan.pos;
    unsigned read = scan.read;
    // A block stores at most eleven pairs, with eight bytes' slack.
    while (pos + 32 <= blockEnd && bytesEnd - (bytes + read) >= 32) {
        const Characters chars = CharactersAt(text + pos);
        if (OfKinds(chars, DigitKinds | LineBlankKind | SpaceKind) != ~0u) break;  // another character
        const unsigned digits = OfKinds(chars, DigitKinds);
        const unsigned runStarts = digits & ~(digits << 1);
        // The block starts with a pair or a blank, so its last run starts in it.
        const unsigned cut = digits >> 31 ? HighestBit(runStarts) : 32;
        const unsigned starts = runStarts & BitsBelow(cut);
        if (cut == 0 || (starts << 1) != (digits & ~runStarts & BitsBelow(cut))) break;
        // Digits and blanks only: values below 16.
        const __m256i pairs = PairValues(DigitValues(chars));
        if (starts == TenSpacedPairs) {  // a block inside a line, as most are
            StoreTenSpacedPairs(pairs, bytes + read);
            read += 10;
        } else {
            read += StoreGroupPairs(pairs, starts, bytes + read);
        }
        pos += cut;
    }
    scan.pos = pos;
    scan.read = read;
}

char* WriteSpacedHexAvx2(const unsigned char* bytes, size_t count, char* text)
{
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m128i low4 = _mm_set1_epi8(0x0F);
    // Sixteen bytes make 48 characters: three blocks of 16, gathered from the
    // digit pairs of the first eight bytes (a) and the last eight (b), spaces
    // between.
    const __m128i fromA0 = _mm_setr_epi8(-1, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1);
    const __m128i spaces0 = _mm_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
    const __m128i fromA1 = _mm_setr_epi8(10, 11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i fromB1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, 2, 3, -1, 4);
    const __m128i spaces1 = _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
    const __m128i fromB2 = _mm_setr_epi8(5, -1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15);
    const __m128i spaces2 = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
    const unsigned char* end = bytes + count;
    for (; end - bytes >= 16; bytes += 16, text += 48) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(b, 4), low4));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(b, low4));
        const __m128i a = _mm_unpacklo_epi8(high, low);
        const __m128i z = _mm_unpackhi_epi8(high, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), _mm_or_si128(_mm_shuffle_epi8(a, fromA0), spaces0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16),
                         _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA1), _mm_shuffle_epi8(z, fromB1)), spaces1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 32), _mm_or_si128(_mm_shuffle_epi8(z, fromB2), spaces2));
    }
    if (end - bytes >= 8) {
        // Eight more: the first 24 characters of a block of sixteen.
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(b, 4), low4));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(b, low4));
        const __m128i a = _mm_unpacklo_epi8(high, low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), _mm_or_si128(_mm_shuffle_epi8(a, fromA0), spaces0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(text + 16), _mm_or_si128(_mm_shuffle_epi8(a, fromA1), spaces1));
        bytes += 8;
        text += 24;
    }
    return WriteSpacedHexScalar(bytes, static_cast<size_t>(end - bytes), text);
}

ParseResult ParseHexBlockAvx2(const char* text, size_t readable, unsigned char* bytes, unsigned* count, unsigned limit,
                              HexSeparators separators)
{
    return separators == HexSpaces
               ? VectorParse<32, false, ClassifyAvx2<false>, PackAvx2, SpacedRunAvx2>(text, readable, bytes, count, limit)
               : VectorParse<32, true, ClassifyAvx2<true>, PackAvx2, BlankRunAvx2>(text, readable, bytes, count, limit);
}

}  // namespace

const CoreKernel* HexAvx2Kernel()
{
    static constexpr CoreKernel row = { "avx2", KernelHex, { false, true, false }, ParseHexBlockAvx2,
                                        WriteSpacedHexAvx2, nullptr };
    return &row;
}

#else

const CoreKernel* HexAvx2Kernel()
{
    return nullptr;
}

#endif
