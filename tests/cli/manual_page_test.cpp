// The manual page against the options table: each row's entry in the
// OPTIONS section names it with its value as --help does ("--parity
// even|odd|none|auto"), the entry states the row's default ("even unless
// told"), every entry's tag names rows only, and the page names no option
// the table does not have.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace {

std::string ReadPage()
{
    std::string page;
    if (std::FILE* f = std::fopen(DULMEX_MANUAL_PAGE, "rb")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) page.append(block, n);
        std::fclose(f);
    }
    return page;
}

// Text with roff's escapes for a minus, a font, a quote, a backslash and
// nothing spelled out.
std::string Unescaped(std::string text)
{
    for (const auto& [escape, shown] : std::vector<std::pair<std::string, std::string>>{
             { "\\-", "-" }, { "\\fB", "" }, { "\\fI", "" }, { "\\fR", "" }, { "\\&", "" }, { "\\(aq", "'" },
             { "\\e", "\\" } })
        for (size_t at = 0; (at = text.find(escape, at)) != std::string::npos; at += shown.size())
            text.replace(at, escape.size(), shown);
    return text;
}

// The text a line of the page shows, its fonts and escapes left out: a
// macro's arguments joined as roff joins them (.BR and its kin with no
// space between, .B and .I with one); other requests show nothing.
std::string Shown(const std::string& line)
{
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        const size_t end = line.find(' ');
        const std::string macro = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                                 std::string("BIR").find(macro[1]) != std::string::npos;
        if (!alternating && macro != "B" && macro != "I") return "";
        std::vector<std::string> args;
        for (size_t at = end; at != std::string::npos && at < line.size();) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string::npos) break;
            const bool quoted = line[at] == '"';
            const size_t stop = quoted ? line.find('"', at + 1) : line.find(' ', at);
            args.push_back(line.substr(at + quoted, (stop == std::string::npos ? line.size() : stop) - at - quoted));
            at = stop == std::string::npos ? stop : stop + quoted;
        }
        text.clear();
        for (size_t i = 0; i < args.size(); ++i) text += (i && !alternating ? " " : "") + args[i];
    }
    return Unescaped(text);
}

struct Entry {
    std::string tag, body;
};

// The entries (.TP, the tag on the next line, then the body up to the next
// paragraph) of the OPTIONS section.
std::vector<Entry> OptionEntries(const std::string& page)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < page.size(); at = end + 1) {
        end = page.find('\n', at);
        if (end == std::string::npos) end = page.size();
        lines.push_back(page.substr(at, end - at));
    }
    std::vector<Entry> entries;
    bool inOptions = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 4, ".SH ") == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (line == ".TP" && i + 1 < lines.size()) {
            entries.push_back({ Shown(lines[++i]), "" });
        } else if (line == ".PP") {
            entries.push_back({});
        } else if (!entries.empty()) {
            const std::string shown = Shown(line);
            if (!shown.empty()) entries.back().body += (entries.back().body.empty() ? "" : " ") + shown;
        }
    }
    return entries;
}

bool NameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Whether text names the option as a whole word, followed by its value
// after a space or an equals sign where it takes one.
bool Names(const std::string& text, const std::string& name, const std::string& value)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if (at > 0 && NameChar(text[at - 1])) continue;
        if (value.empty() ? end == text.size() || !NameChar(text[end])
                          : (end < text.size() && (text[end] == ' ' || text[end] == '=') &&
                             text.compare(end + 1, value.size(), value) == 0 &&
                             (end + 1 + value.size() == text.size() || !NameChar(text[end + 1 + value.size()]))))
            return true;
    }
    return false;
}

bool IsRow(const std::string& name)
{
    for (size_t i = 0; i < ToolOptionCount; ++i)
        if (name == ToolOptionRows[i].name) return true;
    return false;
}

// The options text names: each "--" and the name characters after it.
std::vector<std::string> OptionsNamed(const std::string& text)
{
    std::vector<std::string> names;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) {
        size_t end = at + 2;
        while (end < text.size() && NameChar(text[end])) ++end;
        if (end > at + 2 && text[at + 2] != '-') names.push_back(text.substr(at, end - at));
        at = end;
    }
    return names;
}

TEST(ManualPage, EachOptionHasAnEntryWithItsValueAndDefault)
{
    const std::vector<Entry> entries = OptionEntries(ReadPage());
    ASSERT_FALSE(entries.empty()) << "no OPTIONS section in " << DULMEX_MANUAL_PAGE;
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        const std::string value = OptionValueName(row);
        const Entry* entry = nullptr;
        for (const Entry& e : entries)
            if (Names(e.tag, row.name, value)) {
                entry = &e;
                break;
            }
        EXPECT_NE(entry, nullptr) << "no entry for " << row.name << (value.empty() ? "" : " " + value);
        if (!entry) continue;
        const std::string byDefault = OptionDefault(row);
        if (!byDefault.empty()) {
            EXPECT_NE(entry->body.find(byDefault + " unless told"), std::string::npos)
                << row.name << "'s entry does not say \"" << byDefault << " unless told\": " << entry->body;
        }
    }
}

TEST(ManualPage, NamesOnlyTheTablesOptions)
{
    for (const Entry& entry : OptionEntries(ReadPage()))
        for (const std::string& name : OptionsNamed(entry.tag)) EXPECT_TRUE(IsRow(name)) << "entry " << entry.tag;
    const std::string page = Unescaped(ReadPage());
    for (const std::string& name : OptionsNamed(page)) EXPECT_TRUE(IsRow(name)) << name << " is named in the page";
}

}  // namespace
