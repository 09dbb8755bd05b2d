// What the Calculate button makes of the input text: either the result field's
// text (the CRC high byte first, "0A 84 ") or the message telling the user what
// is wrong with the input. Knows nothing of windows; keeps nothing between calls.
#ifndef DULMEX_CORE_CALCULATE_H
#define DULMEX_CORE_CALCULATE_H

// Characters scanned for hex pairs. The input field delivers at most one less,
// so a text from it always ends within the limit.
constexpr unsigned CalcParseLimit = 1024;

constexpr char CalcErrorCaption[] = "Error";
constexpr char CalcSyntaxErrorMessage[] = "Input Syntax Error!";
constexpr char CalcEmptyMessage[] = "Input are invalid!";
constexpr char CalcTooLongMessage[] = "Input characters are more than 1024!";

// What Clear puts into the result field.
constexpr char CalcClearedText[] = "";

enum CalcKind { CalcResult, CalcError };

// Outcome of one calculation, text held by value: for CalcResult the result
// field's text, for CalcError the message to show under CalcErrorCaption.
struct CalcOutcome {
    CalcKind kind;
    char text[64];
};

// Parses text (terminated; the panel passes at most 1023 characters) and
// returns the CRC as "HH HH " or the message for the first problem: an empty
// or spaces-only text, a character that does not begin a hex pair, or no
// terminator within CalcParseLimit characters.
CalcOutcome CalculateCrcText(const char* text);

#endif
