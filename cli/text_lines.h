// Reading texts one a line, as every per-line mode and the request scripts
// of --send do: from standard input in large blocks, each line ending in LF
// or CR LF, the last perhaps in neither; a line longer than the limit is
// refused (and the rest of it skipped) without stopping the run. A tool
// answers each line: Answer AnswerText(char* text, size_t readable, unsigned
// long lineNumber) with text terminated and the buffer readable that far,
// Answer Refuse(const char* message, unsigned long lineNumber), and, where
// TakesRuns, char* AnswerRun(...) for many short lines in one go.
#ifndef DULMEX_CLI_TEXT_LINES_H
#define DULMEX_CLI_TEXT_LINES_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dulmex_crc.h"
#include "tool_output.h"

constexpr char TooLongMessage[] = "Input characters are more than 65536!";
// The input is read in blocks of this size.
constexpr size_t ReadBlock = 1 << 20;

// What a whole run has met so far.
struct TextTally {
    bool refused = false;
    bool bad = false;

    void Add(const Answer& answer)
    {
        refused = refused || answer.refused;
        bad = bad || answer.badFrame;
    }
};

// Answers the line from start to lineEnd (a line end not included), which
// the tool may overwrite with a terminator; the buffer may be read up to
// bufferEnd.
template <class Tool>
void AnswerLine(Tool& tool, char* start, char* lineEnd, const char* bufferEnd, unsigned long lineNumber, TextTally& tally)
{
    if (lineEnd > start && lineEnd[-1] == '\r') --lineEnd;
    if (static_cast<size_t>(lineEnd - start) > CrcToolLineLimit) {
        tally.Add(tool.Refuse(TooLongMessage, lineNumber));
        return;
    }
    *lineEnd = '\0';
    tally.Add(tool.AnswerText(start, bufferEnd - start, lineNumber));
}

// Reads the input in large blocks and answers each line (LF or CR LF). A
// line longer than the limit is refused, and the rest of it skipped.
template <class Tool>
void AnswerLines(Tool& tool, std::FILE* in, TextTally& tally)
{
    std::vector<char> buffer(ReadBlock + CrcToolLineLimit + 2);
    size_t held = 0;          // bytes in the buffer not yet answered
    bool skipping = false;    // inside a line already refused as too long
    unsigned long lineNumber = 0;

    for (;;) {
        size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held - 1, in);
        size_t end = held + got;
        bool atEof = got == 0;
        char* start = buffer.data();
        char* stop = buffer.data() + end;
        const char* bufferEnd = buffer.data() + buffer.size();
        if constexpr (Tool::TakesRuns) {
            if (!skipping) start = tool.AnswerRun(start, stop, bufferEnd, lineNumber);
        }

        for (;;) {
            char* newline = static_cast<char*>(std::memchr(start, '\n', stop - start));
            if (!newline) break;
            ++lineNumber;
            if (skipping)
                skipping = false;
            else
                AnswerLine(tool, start, newline, bufferEnd, lineNumber, tally);
            start = newline + 1;
        }

        held = stop - start;
        if (atEof) {
            if (held && !skipping)  // a last line without a line end
                AnswerLine(tool, start, start + held, bufferEnd, ++lineNumber, tally);
            return;
        }
        if (held > CrcToolLineLimit + 1 && !skipping) {
            // This line is too long whatever follows: refuse it now. It is
            // counted when its line end comes.
            tally.Add(tool.Refuse(TooLongMessage, lineNumber + 1));
            skipping = true;
        }
        if (skipping) {
            held = 0;
        } else {
            std::memmove(buffer.data(), start, held);
        }
    }
}

// Answers the texts of the command line (joined), or else of in, line by line.
template <class Tool>
void AnswerTexts(Tool& tool, bool haveText, std::string& text, std::FILE* in, TextTally& tally)
{
    if (!haveText)
        AnswerLines(tool, in, tally);
    else if (text.size() > CrcToolLineLimit)
        tally.Add(tool.Refuse(TooLongMessage, 0));
    else
        tally.Add(tool.AnswerText(&text[0], text.size() + 1, 0));
}

#endif
