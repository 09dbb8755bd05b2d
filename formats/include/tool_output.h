// Where dulmex-crc's answers go: standard output gathered in large blocks and
// written in place, and messages on standard error.
#ifndef DULMEX_FORMATS_TOOL_OUTPUT_H
#define DULMEX_FORMATS_TOOL_OUTPUT_H

#include <cstdio>
#include <cstring>
#include <vector>

#include "number_text.h"

// How one text was answered.
struct Answer {
    bool refused = false;
    bool badFrame = false;
};

class ToolOutput {
public:
    ToolOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err), block_(2 * FlushAt) {}
    ~ToolOutput() { Flush(); }

    // Writes what is gathered; with the stream flushed too, for a person or
    // a pipe watching a live capture.
    void Flush()
    {
        if (used_) std::fwrite(block_.data(), 1, used_, out_);
        used_ = 0;
    }

    void FlushStream()
    {
        Flush();
        std::fflush(out_);
    }

    Answer Refuse(const char* message, unsigned long lineNumber)
    {
        // Keep the order of the two streams readable where they meet.
        FlushStream();
        if (lineNumber)
            std::fprintf(err_, "line %lu: %s\n", lineNumber, message);
        else
            std::fprintf(err_, "%s\n", message);
        Answer answer;
        answer.refused = true;
        return answer;
    }

    // Room for n more characters of output, to be written through the
    // pointer and kept with Commit(the end of what was written).
    char* Room(size_t n)
    {
        if (used_ + n > block_.size()) {
            Flush();
            if (n > block_.size()) block_.resize(n);
        }
        return block_.data() + used_;
    }

    void Commit(const char* end)
    {
        used_ = static_cast<size_t>(end - block_.data());
        if (used_ > FlushAt) Flush();
    }

    void Append(const char* text)
    {
        const size_t n = std::strlen(text);
        char* at = Room(n);
        std::memcpy(at, text, n);
        Commit(at + n);
    }

    // "HH HH ... HH" (no trailing space) for the bytes.
    void AppendSpacedHex(const unsigned char* bytes, unsigned count)
    {
        char* at = Room(3 * size_t(count));
        for (unsigned i = 0; i < count; ++i) {
            if (i) *at++ = ' ';
            at = PutHexByte(at, bytes[i]);
        }
        Commit(at);
    }

    std::FILE* Errors() const { return err_; }
    std::FILE* Stream() const { return out_; }

protected:
    std::FILE* out_;
    std::FILE* err_;

private:
    static constexpr size_t FlushAt = 1 << 16;

    std::vector<char> block_;
    size_t used_ = 0;
};

#endif
