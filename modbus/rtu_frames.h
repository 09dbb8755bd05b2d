// Recovery of Modbus RTU frames from a capture of a serial line: one stream of
// bytes in which both directions follow each other with no marks between
// frames. Frame boundaries follow from the function codes (modbus_functions.h)
// and the CRC; the frames before decide between a request and an answer that
// both check. Every byte of the stream lands in exactly one item, in order:
// a frame that checks (ok), bytes of a frame's length that fail its CRC
// between recovered frames or before the end (bad), or bytes that belong to
// no frame (noise). The stream's start is a boundary like a frame's: bytes
// from it that are exactly one frame keeping the protocol's limits, up to
// the end or a frame of their slave, are bad; anything else before the
// first frame is noise, as a capture may begin inside a frame. A frame of a listed function whose CRC checks
// only with its two bytes swapped, sent high byte first as the window shows
// it, is bad but ends a frame as surely as a CRC that checks, unless noise
// stands on both sides of it. A run of frames of functions the
// table does not list is taken on their CRCs where it ends at a listed
// frame, the end or a silence (such a code's exception, by its shape, as an
// exception); one or two glitch bytes (00, FF) between
// frames are noise that leaves the frame before them whole. A frame that checks but breaks the protocol's limits
// (rtu_limits.h) is ok, and says so, unless noise stands on both sides of
// it: inside noise such a match is a CRC collision, and its bytes are
// noise. A frame that checks is never bad. Memory stays bounded whatever
// the capture's length. No window system.
#ifndef DULMEX_MODBUS_RTU_FRAMES_H
#define DULMEX_MODBUS_RTU_FRAMES_H

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "mbap.h"
#include "modbus_functions.h"
#include "rtu_limits.h"
#include "rtu_match.h"
#include "uart_errors.h"

enum RtuStatus { RtuOk, RtuBad, RtuNoise };

// The word for a status in the lines and records: "ok", "bad", "noise".
constexpr RtuWordText RtuStatusWords[] = { { "ok", 2 }, { "bad", 3 }, { "noise", 5 } };
constexpr size_t RtuLongestStatusWord = 5;
inline std::string_view RtuStatusWord(RtuStatus status)
{
    return { RtuStatusWords[status].text, RtuStatusWords[status].length };
}

// What a frame's description says of its CRC: nothing where it checks,
// else the two bytes it should end with, and that the two it ends with are
// those, sent high byte first.
enum RtuCrcNote { RtuCrcChecks, RtuCrcFails, RtuCrcSwapped };

// The longest description: a frame of RtuMaxFrame bytes, every one written
// out as text, fits with room to spare.
constexpr size_t RtuDescriptionCapacity = 4096;

// What the UART flagged among a frame's bytes, where the line reports it:
// the first few, by their place in the frame, and how many in all. A frame
// with such a byte is bad for that reason, whether or not its CRC checks.
constexpr unsigned RtuMostByteErrors = 4;
struct RtuByteErrors {
    unsigned count;    // in all
    struct {
        unsigned at;
        UartError error;
    } list[RtuMostByteErrors];  // the first min(count, RtuMostByteErrors)
    bool crcChecks;    // the frame's CRC checks all the same
    unsigned Listed() const { return count < RtuMostByteErrors ? count : RtuMostByteErrors; }
};
constexpr size_t RtuByteErrorTextCapacity = 48;
// "parity error at byte 3".
char* WriteRtuByteError(const RtuByteErrors& errors, unsigned i, char* text);

// What the program did with a request it served as a slave (--serve), in
// the words of its line and the fields of its record: "; answered with a
// fault: bad CRC", ,"fault":"..."; written by whoever served it, at most
// RtuServedTextCapacity characters of text.
constexpr size_t RtuServedTextCapacity = 1024;
struct RtuServedNote {
    std::string_view text;  // after the description, its separator first
    std::string_view json;  // after the record's fields, each with its comma
};

// One item of the stream. Its bytes stay valid only during the call that
// hands the item over.
struct RtuItem {
    RtuStatus status;
    const unsigned char* bytes;
    unsigned count;
    // A long run of noise comes in pieces: the first says the item opens
    // (as every frame does), every piece but the last that it goes on.
    bool opens;
    bool continues;
    // For ok and bad items: what the frame is, and the request before it,
    // which DescribeRtuItem tells of.
    RtuRole role;
    RtuPendingRequest pending;
    // For an ok item that breaks the protocol's limits, which ones; nullptr
    // for every other item.
    const RtuViolations* violations;
    // For an ok answer that does not match the request before it, what
    // differs (rtu_match.h); nullptr for every other item.
    const RtuMismatches* mismatches;
    // For a frame with bytes the UART flagged (then bad), which; nullptr
    // where the line reports none. The scanner never sets it: the timed
    // scanner, which the line's reads tell of them, does.
    const RtuByteErrors* byteErrors = nullptr;
    // For a bad frame: its CRC checks with its two bytes swapped, sent high
    // byte first.
    bool crcSwapped = false;
    // The program sent these bytes itself: a request, whatever its function
    // (--send), or an answer (--serve). The scanner never sets it: the loop
    // that sent them does.
    bool sent = false;
    // For an item of a Modbus/TCP stream, its MBAP header (mbap_items.h):
    // a whole ADU's bytes are then the RTU frame it stands for, its CRC
    // made here, and a faulty ADU's (bad, with its fault) are the stream's
    // own, its header among them. nullptr for an RTU stream's items.
    const MbapCarried* mbap = nullptr;
    // For a request the program served (--serve), what it did; nullptr for
    // every other item. The scanner never sets it.
    const RtuServedNote* served = nullptr;
};

// How many of an item's bytes are shown: all, but of a whole Modbus/TCP
// ADU its unit and PDU, as it carried them, without the CRC its RTU frame
// was given.
inline unsigned RtuShownCount(const RtuItem& item)
{
    return item.mbap && item.mbap->fault.empty() ? item.count - MbapFrameCrcBytes : item.count;
}

class RtuItemSink {
public:
    virtual void OnRtuItem(const RtuItem& item) = 0;

protected:
    ~RtuItemSink() = default;
};

// Takes a stream in pieces of any size and hands its items to the sink in
// stream order, each as soon as what follows it decides it: a frame that
// checks as soon as its bytes are fed, other items once the bytes after
// them tell (up to a few frames' worth). Finish ends the stream: what is
// left becomes its last items.
//
// A live line adds what its silences tell. Pause says the line fell silent
// after the bytes fed so far: what they decide when the silence counts as a
// frame's end is handed over at once (frames, the noise before them, a frame
// of an unlisted code whose CRC checks where the silence starts); bytes that
// start a listed frame not all here stay held, as a silence inside a frame is
// no cut. Settle says the line stayed quiet longer than the rest of any held
// frame could take: what is held is decided as at the end, and the stream
// goes on. With neither, the items are those of the same bytes from a file.
// The timed scanner (bus/timed_scanner.h) keeps the rule of when a line's
// silence says either; no other part of the program calls them.
class RtuFrameScanner {
public:
    explicit RtuFrameScanner(RtuItemSink& sink);

    void Feed(const unsigned char* bytes, size_t count);
    void Finish();

    // Feed without the copy, for a reader that makes the bytes itself (a
    // hex parse, a file read): room for at most `most` of them, valid
    // until FeedWritten, which takes the first count written there as Feed
    // would. Nothing else is asked of the scanner in between.
    unsigned char* FeedRoom(size_t most);
    void FeedWritten(size_t count);

    // Returns how many more bytes the held frame may need (its length rule's
    // rest, or RtuMaxFrame less what is held where the bytes that tell it are
    // not here yet); 0 when nothing is held.
    size_t Pause();
    void Settle();

    // Bytes fed and not yet handed over.
    size_t Held() const;

private:
    struct Candidate {
        unsigned length;
        RtuRole role;
        bool breaksLimits;
        bool waits = false;    // a frame tried before it is not all here yet
        bool swapped = false;  // its CRC checks only with its two bytes swapped: a bad frame
    };

    // A frame taken only where a frame, the end or a silence stands on
    // one side of it at least.
    static bool Doubtful(const Candidate& frame) { return frame.breaksLimits || frame.swapped; }

    // What may start at a byte: the listed function of its code (nullptr for
    // none), the frame, and how many bytes of it are held (no frame where
    // fewer than the shortest one are).
    struct Listed {
        const ModbusFunction* function;
        const unsigned char* frame;
        size_t available;
    };

    // Leaves the bytes a resize adds as they are, for FeedRoom's writer.
    template <class T>
    struct Uninitialized : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = Uninitialized<U>;
        };
        Uninitialized() = default;
        template <class U>
        Uninitialized(const Uninitialized<U>&) noexcept
        {
        }
        template <class U>
        void construct(U* at) noexcept
        {
            ::new (static_cast<void*>(at)) U;
        }
        template <class U, class... Args>
        void construct(U* at, Args&&... args)
        {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };

    size_t Available() const { return held_.size() - head_; }
    void Scan();
    Listed ListedAt(size_t at) const;
    void Step();
    void TakeCompleteFrames();
    void NoiseByte();
    bool FrameBefore() const;
    bool FrameOrEndAt(size_t at) const;
    bool InsideNoise(size_t end) const;
    size_t FrameDueAt(size_t at) const;
    bool CleanFrameAt(size_t at) const;
    size_t CleanFrameFrom(size_t at) const;
    void ForgetSearch();
    // The frame that checks at a byte, where one does; else of length 0.
    // FindGoodFrame fills the caller's record field by field (left as it is
    // where none checks): one returned whole is put together in memory and
    // read back at once, which stalls the processor at every frame.
    Candidate GoodFrameAt(size_t at) const
    {
        Candidate found = { 0, RtuRequest, false };
        FindGoodFrame(at, found);
        return found;
    }
    void FindGoodFrame(size_t at, Candidate& found) const;
    size_t NextFrameAfter(size_t at);
    unsigned OtherFunctionAt(size_t at);
    unsigned UnlistedFrameAt(size_t at, size_t end) const;
    bool UnlistedRunEndsAt(size_t at, size_t end, bool glitchFirst) const;
    bool InsideFrameBefore(size_t at) const;
    Candidate BadFrameAt(size_t at);
    void Emit(RtuStatus status, const Candidate& frame);
    void EndNoise();
    void EmitNoise(bool continues);
    void Compact();

    RtuItemSink& sink_;
    std::vector<unsigned char, Uninitialized<unsigned char>> held_;  // bytes from the oldest undecided one on
    size_t roomAt_ = 0;                // where FeedRoom's room starts
    size_t head_ = 0;                  // the next byte to decide
    size_t noiseStart_ = 0;            // noise not yet handed over: noiseStart_ .. head_
    bool noiseGoesOn_ = false;         // a piece of the current noise was handed over
    bool finished_ = false;
    bool pausing_ = false;             // deciding at a silence: its start counts as a frame's end
    // The last item was an ok frame or one whose CRC was sent swapped, or
    // there was none: the start of the stream counts as a frame's end.
    bool afterFrame_ = true;
    bool recovered_ = false;  // a frame was recovered: bytes may be bad from here on
    bool atStart_ = true;     // nothing handed over yet: the stream's start is a frame's boundary
    RtuPendingRequest pending_ = {};
    RtuViolations violations_ = {};  // those of the frame being handed over
    RtuMismatches mismatches_ = {};  // likewise
    RtuRequestHead pendingHead_ = {};  // the first bytes of the request pending_ tells of
    // What NextFrameAfter last found: no frame checks from searchFrom_ up to
    // nextFrame_, where one does (or the stream ends); 0 when none was found
    // up to searchTo_.
    size_t searchFrom_ = 0;
    size_t searchTo_ = 0;
    size_t nextFrame_ = 0;
};

// Writes the description of a frame of count bytes in role at text and
// returns its end: "slave N", then request, answer or exception, the
// function's standard name, and its fields (start and quantity, values
// written, values read with the addresses of pending where that is the
// request it answers; the first values of a long answer and how many more).
// For a frame whose CRC fails only the slave, exception where it is one, the
// function and the CRC it should end with, and that it was sent high byte
// first where so. Writes within RtuDescriptionCapacity characters of text,
// some past the end it returns among them; terminates nothing.
char* DescribeRtuFrame(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       RtuCrcNote crc, char* text);

// Writes " (breaks the protocol: quantity 34318, at most 2000; ...)" for
// the violations at text and returns its end.
char* DescribeRtuViolations(const RtuViolations& violations, char* text);

// The description of an ok or a bad item, as DescribeRtuFrame writes it;
// for a frame that breaks the protocol's limits, what it breaks; for an
// answer that does not match its request, what differs. Nothing for noise.
// Inline, as every item's line asks.
// Writes " (parity error at byte 3; break at byte 7)" at text and returns
// its end, with "and N more" where more were flagged than are listed.
char* DescribeRtuByteErrors(const RtuByteErrors& errors, char* text);

// What the item's description says of its CRC: that it fails for a bad
// frame, unless it is bad only for bytes the UART flagged, and whether it
// was sent high byte first.
inline RtuCrcNote RtuCrcNoteOf(const RtuItem& item)
{
    if (item.status != RtuBad || (item.byteErrors && item.byteErrors->crcChecks)) return RtuCrcChecks;
    return item.crcSwapped ? RtuCrcSwapped : RtuCrcFails;
}

// What follows a frame's own fields (and its values, where they are read:
// frame_values.h): what it breaks, what the UART flagged, what does not
// match.
inline char* DescribeRtuItemNotes(const RtuItem& item, char* out)
{
    if (item.violations) out = DescribeRtuViolations(*item.violations, out);
    if (item.byteErrors) out = DescribeRtuByteErrors(*item.byteErrors, out);
    return item.mismatches ? DescribeRtuMismatches(*item.mismatches, out) : out;
}

inline char* DescribeRtuItem(const RtuItem& item, char* text)
{
    if (item.status == RtuNoise) return text;
    return DescribeRtuItemNotes(item,
                                DescribeRtuFrame(item.bytes, item.count, item.role, item.pending, RtuCrcNoteOf(item), text));
}

#endif
