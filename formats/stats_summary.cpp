/*
 * Reports what a TransactionTracker counted, as an aligned text table or as one JSON object, with
 * a FrameValueTally's register values after it where one is given and holds any. Both writers walk
 * the same rows, keyed by slave and function code, and show optional figures only where the
 * tracker or the row has them. The tables measure their cells in a first pass and print in a
 * second, because a column's width must be known before its heading goes out. The JSON is gathered
 * in one string and written at the end.
 */
#include "stats_summary.h"

#include <algorithm>
#include <string>
#include <vector>

#include "json_string.h"
#include "modbus_functions.h"

namespace {

// A code the function table lacks keeps its number in the name, so two unknown codes stay apart in
// the report.
std::string FunctionName(unsigned char code)
{
    const ModbusFunction* function = FindModbusFunction(code);
    return function ? std::string(function->name) : std::string(UnknownFunctionWord) + std::to_string(code);
}

std::string ExceptionName(unsigned char code)
{
    // The null is tested before a string is made of it. WriteStatsJson uses these names as object
    // keys, so the number also keeps unknown codes from sharing one.
    const char* name = ModbusExceptionName(code);
    return name ? name : std::string(UnknownExceptionWord) + std::to_string(code);
}

// Adds up the counts kept under each exception code: 3 under code 1 and 4 under code 2 give 7. The
// total line uses it too, on its merged row.
unsigned long long Exceptions(const TransactionRow& row)
{
    unsigned long long n = 0;
    for (const auto& e : row.exceptions) n += e.second;
    return n;
}

// Milliseconds as JSON: three decimals at most, no trailing zeros.
std::string JsonMs(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    // The point stops the stripping of zeros, so whole numbers keep theirs: "100.000" becomes
    // "100." and then "100", and "12.500" becomes "12.5".
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// A value of the tally's row as its type writes it, as text or JSON.
std::string TallyText(const FrameValueTally::Row& row, const std::string& kept, bool json)
{
    // The writers fill a bare buffer and return the end of what they wrote. The string is
    // therefore made as long as the row may need, in either form, and cut to the written length
    // afterwards; without the cut it would end in zero bytes.
    std::string text(FrameValueRoom(row), '\0');
    char* end = json ? WriteTallyValueJson(row, kept, &text[0]) : WriteTallyValue(row, kept, &text[0]);
    text.resize(static_cast<size_t>(end - text.data()));
    return text;
}

// "flow (holding 107)", or "holding 107" where no map names it.
std::string TallyPlace(const FrameValueTally::Row& row)
{
    const std::string place = std::string(RegisterTableRows[row.table].name) + " " + std::to_string(row.address);
    return row.entry ? std::string(row.entry->name) + " (" + place + ")" : place;
}

// "f32/CDAB" as --as takes it, or "bit".
std::string TallyType(const FrameValueTally::Row& row)
{
    if (!row.type) return "bit";
    char text[RegisterTypeTextCapacity];
    // What WriteRegisterType returns bounds the string, so the buffer needs no terminating zero.
    return std::string(text, WriteRegisterType(*row.type, text));
}

std::string LeftOutText(const FrameValueTally& values)
{
    return "values at more than " + std::to_string(FrameValueTally::MostValueRows) + " registers: " +
           std::to_string(values.LeftOut()) + " left out of the table";
}

// The columns a text takes on a terminal: a UTF-8 character (a map's unit,
// °C) one, whatever its bytes.
size_t Columns(const std::string& text)
{
    size_t columns = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "°C" is C2 B0 43: B0 is
    // passed over, which leaves 2 columns for 3 bytes.
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
}

void WriteValuesTable(const FrameValueTally& values, std::FILE* out)
{
    // The headings, the alignments below and the cells of each row go by the same column index, so
    // a column added or moved must change in all three.
    const std::vector<std::string> heads = { "slave", "value", "type", "seen", "changes", "last", "least", "most" };
    // Text columns are aligned left, counts right.
    const bool left[] = { false, true, true, false, false, true, true, true };
    // The heading is the first line of the table, so it is measured and padded like the rows.
    std::vector<std::vector<std::string>> lines = { heads };
    for (const FrameValueTally::Row* row : values.Rows()) {
        // Carries its own leading space, so a value without a unit ends cleanly at its last
        // character.
        const std::string unit = row->entry && !row->entry->unit.empty() ? " " + std::string(row->entry->unit) : "";
        auto shown = [&](const std::string& kept) { return TallyText(*row, kept, false) + unit; };
        // A row that is not ranged gets "-" for least and most, which keeps its number of cells
        // equal to the headings'.
        lines.push_back({ std::to_string(row->slave), TallyPlace(*row), TallyType(*row), std::to_string(row->seen),
                          std::to_string(row->changes), shown(row->last), row->ranged ? shown(row->least) : "-",
                          row->ranged ? shown(row->most) : "-" });
    }
    std::vector<size_t> widths(heads.size(), 0);
    for (const auto& line : lines)
        for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], Columns(line[c]));
    std::fputc('\n', out);
    for (const auto& line : lines) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c) {
            // Cannot go below zero, since the width is the greatest Columns of that column. The
            // padding is done by hand because printf's field widths count bytes, which would shift
            // lines holding a "°".
            const std::string pad(widths[c] - Columns(line[c]), ' ');
            // The last column is aligned left and gets no padding, so lines do not end in spaces.
            const bool last = c + 1 == line.size();
            text += (c ? "  " : "") + (left[c] ? line[c] + (last ? "" : pad) : pad + line[c]);
        }
        std::fprintf(out, "%s\n", text.c_str());
    }
    if (values.LeftOut()) std::fprintf(out, "%s\n", LeftOutText(values).c_str());
}

// Returns a piece of an object, not a whole one: it opens with a comma and must follow another
// member, as it does in WriteStatsJson.
std::string ValuesJson(const FrameValueTally& values)
{
    std::string json = ", \"values\": [";
    bool first = true;
    for (const FrameValueTally::Row* row : values.Rows()) {
        json += std::string(first ? "" : ", ") + "{\"slave\": " + std::to_string(row->slave);
        first = false;
        if (row->entry) json += ", \"name\": " + JsonText(row->entry->name);
        json += ", \"table\": " + JsonString(RegisterTableRows[row->table].name) +
                ", \"address\": " + std::to_string(row->address) + ", \"type\": " + JsonString(TallyType(*row));
        // The unit is a member of its own, and the values below come without it, unlike the
        // table's cells.
        if (row->entry && !row->entry->unit.empty()) json += ", \"unit\": " + JsonText(row->entry->unit);
        json += ", \"seen\": " + std::to_string(row->seen) + ", \"changes\": " + std::to_string(row->changes) +
                ", \"last\": " + TallyText(*row, row->last, true);
        if (row->ranged)
            json += ", \"least\": " + TallyText(*row, row->least, true) + ", \"most\": " + TallyText(*row, row->most, true);
        json += "}";
    }
    json += "]";
    if (values.LeftOut()) json += ", \"values_left_out\": " + std::to_string(values.LeftOut());
    return json;
}

}  // namespace

void WriteStatsTable(const TransactionTracker& tracker, std::FILE* out, const FrameValueTally* values)
{
    size_t nameWidth = std::string("function").size();
    // The 4 is room for a code of up to three digits and a space, as in "255 ". Shorter codes
    // leave the column a little wider than needed.
    for (const auto& [key, row] : tracker.Rows()) nameWidth = std::max(nameWidth, 4 + FunctionName(key.second).size());
    const int w = static_cast<int>(nameWidth);
    const bool timed = tracker.Timed();
    // A column for the CRCs sent high byte first where any came, and for
    // the UART's errors where the line reported any.
    const bool swapped = tracker.AnyCrcSwapped();
    const bool uart = tracker.AnyUartErrors();
    // The widths in the row and total formats below match these headings, 8 for "requests" and 10
    // for "exceptions", so a heading and its formats must change together.
    std::fprintf(out, "slave  %-*s  requests  answers  exceptions  unanswered  mismatched  bad CRC", w, "function");
    if (swapped) std::fprintf(out, "  swapped CRC");
    if (uart) std::fprintf(out, "  UART errors");
    if (timed) std::fprintf(out, "   min ms  median ms   p95 ms   max ms");
    std::fputc('\n', out);

    // Summed while the rows are printed. Response times are not merged, so the total line ends
    // before the timing columns.
    TransactionRow total;
    for (const auto& [key, row] : tracker.Rows()) {
        const std::string function = std::to_string(key.second) + " " + FunctionName(key.second);
        std::fprintf(out, "%5u  %-*s  %8llu  %7llu  %10llu  %10llu  %10llu  %7llu", key.first, w, function.c_str(),
                     row.requests, row.answers, Exceptions(row), row.unanswered, row.mismatched, row.badCrc);
        if (swapped) std::fprintf(out, "  %11llu", row.crcSwapped);
        if (uart) std::fprintf(out, "  %11llu", row.uartErrors);
        // A row without responses has no times to show. These columns come last, so leaving them
        // out shifts nothing.
        if (timed && row.responses.Count())
            std::fprintf(out, "  %7.1f  %9.1f  %7.1f  %7.1f", row.responses.MinMs(), row.responses.PercentileMs(0.5),
                         row.responses.PercentileMs(0.95), row.responses.MaxMs());
        std::fputc('\n', out);
        // One line for each exception code, indented past the slave and function columns so that
        // it starts under the requests.
        for (const auto& [code, n] : row.exceptions)
            std::fprintf(out, "       %-*s  %s: %llu\n", w, "", ExceptionName(code).c_str(), n);
        total.requests += row.requests;
        total.answers += row.answers;
        total.unanswered += row.unanswered;
        total.mismatched += row.mismatched;
        total.badCrc += row.badCrc;
        total.crcSwapped += row.crcSwapped;
        total.uartErrors += row.uartErrors;
        // Merged by code; a code met for the first time starts from zero.
        for (const auto& [code, n] : row.exceptions) total.exceptions[code] += n;
    }
    std::fprintf(out, "%-5s  %-*s  %8llu  %7llu  %10llu  %10llu  %10llu  %7llu", "total", w, "", total.requests,
                 total.answers, Exceptions(total), total.unanswered, total.mismatched, total.badCrc);
    if (swapped) std::fprintf(out, "  %11llu", total.crcSwapped);
    if (uart) std::fprintf(out, "  %11llu", total.uartErrors);
    std::fputc('\n', out);
    // These two counts belong to no slave or function, so they stand outside the rows.
    std::fprintf(out, "noise bytes: %llu, answers without a request: %llu\n", tracker.NoiseBytes(),
                 tracker.AnswersWithoutRequest());
    if (values && values->Any()) WriteValuesTable(*values, out);
}

// Gives the same rows as the table but no total, which a reader can sum from them.
void WriteStatsJson(const TransactionTracker& tracker, std::FILE* out, const FrameValueTally* values)
{
    std::string json = "{\"rows\": [";
    bool first = true;
    for (const auto& [key, row] : tracker.Rows()) {
        if (!first) json += ", ";
        first = false;
        json += "{\"slave\": " + std::to_string(key.first) + ", \"function\": " + std::to_string(key.second) +
                ", \"name\": " + JsonString(FunctionName(key.second)) + ", \"requests\": " + std::to_string(row.requests) +
                ", \"answers\": " + std::to_string(row.answers) + ", \"exceptions\": {";
        // The exceptions member is written even when there are none, as an empty object.
        bool firstException = true;
        for (const auto& [code, n] : row.exceptions) {
            if (!firstException) json += ", ";
            firstException = false;
            json += JsonString(ExceptionName(code)) + ": " + std::to_string(n);
        }
        json += "}, \"unanswered\": " + std::to_string(row.unanswered) +
                ", \"mismatched\": " + std::to_string(row.mismatched) + ", \"bad_crc\": " + std::to_string(row.badCrc);
        // This key and the next are decided for the whole tracker, so either each row has them or
        // none does. The response times below are decided row by row, and a reader must expect
        // them to be absent.
        if (tracker.AnyCrcSwapped()) json += ", \"crc_swapped\": " + std::to_string(row.crcSwapped);
        if (tracker.AnyUartErrors()) json += ", \"uart_errors\": " + std::to_string(row.uartErrors);
        if (tracker.Timed() && row.responses.Count())
            json += ", \"response_ms\": {\"min\": " + JsonMs(row.responses.MinMs()) +
                    ", \"median\": " + JsonMs(row.responses.PercentileMs(0.5)) +
                    ", \"p95\": " + JsonMs(row.responses.PercentileMs(0.95)) + ", \"max\": " + JsonMs(row.responses.MaxMs()) +
                    "}";
        json += "}";
    }
    json += "], \"noise_bytes\": " + std::to_string(tracker.NoiseBytes()) +
            ", \"answers_without_request\": " + std::to_string(tracker.AnswersWithoutRequest()) +
            (values && values->Any() ? ValuesJson(*values) : std::string()) + "}\n";
    std::fputs(json.c_str(), out);
}
