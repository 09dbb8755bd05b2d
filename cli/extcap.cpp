/*
 * Answers the calls Wireshark makes to a capture program: RunExtcap picks by mode a listing
 * printed to standard output, a capture or the installation, and otherwise checks a filter. The
 * names ListInterfaces prints are the ones a capture is later asked for, so DeviceOf works them
 * out again from the same port list to get back to the device. Capture turns such a call into
 * ordinary listening options and leaves the work to ListenToLine. ReadSlaveFilter serves both the
 * capture and the check, so the two accept the same filters.
 */
#include "extcap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console_stop.h"
#include "dulmex_crc.h"
#include "extcap_install.h"
#include "listen.h"
#include "serial_ports.h"
#include "wireshark_packets.h"


namespace {

constexpr char InterfacePrefix[] = "dulmex-";
constexpr char PortsVariable[] = "DULMEX_EXTCAP_PORTS";
constexpr char FilterWord[] = "slave";
// The flags need one entry more than this, since 0 is a slave number too.
constexpr unsigned MostSlave = 255;
constexpr char FilterRefusal[] = "the capture filter takes slave N[,M...] with N from 0 to 255, not ";

// The ports to offer: the variable's list where it is set, else the
// system's.
std::vector<std::string> OfferedPorts()
{
    // A variable that is set but empty offers no ports at all; only an unset one falls back to the
    // system's list.
    const char* listed = std::getenv(PortsVariable);
    if (!listed) return ListSerialPorts();
    std::vector<std::string> ports;
    for (const char* at = listed; *at;) {
        const char* end = std::strchr(at, ':');
        if (!end) end = at + std::strlen(at);
        // Empty entries are dropped, so "/dev/ttyS0::/dev/ttyS1:" gives two ports.
        if (end != at) ports.emplace_back(at, end);
        // Steps over the colon, but stays on the terminating zero, which ends the loop.
        at = *end ? end + 1 : end;
    }
    return ports;
}

int ListInterfaces(std::FILE* out)
{
    std::fputs("extcap {version=1.0}{help=man:dulmex-crc(1)}\n", out);
    for (const std::string& port : OfferedPorts())
        std::fprintf(out, "interface {value=%s}{display=Modbus RTU on %s}\n", ExtcapInterfaceOf(port).c_str(),
                     port.c_str());
    return CrcToolOk;
}

// Takes no interface, as the answer is the same for every port.
int ListLinkTypes(std::FILE* out)
{
    std::fprintf(out, "dlt {number=%u}{name=WIRESHARK_UPPER_PDU}{display=Modbus RTU frames as Modbus/TCP, decoded}\n",
                 LinkTypeExportedPdu);
    return CrcToolOk;
}

// One choice of a setting, chosen where it is the option's default.
void OfferValue(std::FILE* out, unsigned number, const ToolOptionRow& row, const std::string& value, const char* display)
{
    // Compared as text with the value itself, not with what is displayed; an option without a
    // default marks none of its choices.
    const bool chosen = row.value.byDefault && value == row.value.byDefault;
    std::fprintf(out, "value {arg=%u}{value=%s}{display=%s}{default=%s}\n", number, value.c_str(), display,
                 chosen ? "true" : "false");
}

// The options the table offers Wireshark's settings, in its order: a
// choice of the numbers and words listed, or a field of text.
int ListSettings(std::FILE* out)
{
    // Counts only the options offered, not the table's rows: the value lines name their setting by
    // this number, so it must stay the same until all the choices of a row are printed.
    unsigned number = 0;
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        const ExtcapOffer* offer = row.extcap;
        if (!offer) continue;
        const bool choice = offer->numbers || row.value.words;
        std::fprintf(out, "arg {number=%u}{call=%s}{display=%s}{type=%s}", number, row.name, offer->display,
                     choice ? "selector" : "string");
        if (offer->validation) std::fprintf(out, "{validation=%s}", offer->validation);
        if (offer->tooltip) std::fprintf(out, "{tooltip=%s}", OptionText(row, offer->tooltip).c_str());
        std::fputs("\n", out);
        // The list of numbers ends at a 0, so 0 can't be offered as a choice; the words below end
        // at a null word.
        for (const unsigned* n = offer->numbers; n && *n; ++n) {
            const std::string shown = std::to_string(*n);
            OfferValue(out, number, row, shown, shown.c_str());
        }
        for (const OptionWord* w = row.value.words; w && w->word; ++w) OfferValue(out, number, row, w->word, w->display);
        ++number;
    }
    return CrcToolOk;
}

// The device behind an interface Wireshark names.
bool DeviceOf(const std::string& name, std::string& device)
{
    // The name can't be turned back into a path, since several characters all become '-'. Each
    // port's name is made afresh and compared instead; where two ports share a name, the first
    // listed wins.
    for (const std::string& port : OfferedPorts())
        if (ExtcapInterfaceOf(port) == name) {
            device = port;
            return true;
        }
    return false;
}

// Wireshark waits on the fifo until a writer opens it: a capture that ends
// before it writes opens it and closes it, so that Wireshark sees the end and
// shows why.
void ReleaseFifo(const std::string& fifo)
{
    if (std::FILE* f = std::fopen(fifo.c_str(), "wb")) std::fclose(f);
}

// The reason is flushed before the fifo is released, so that it is already out when Wireshark sees
// the capture end.
int RefuseCapture(const std::string& fifo, std::FILE* err, const std::string& why)
{
    std::fprintf(err, "dulmex-crc: %s\n", why.c_str());
    std::fflush(err);
    ReleaseFifo(fifo);
    return CrcToolRefused;
}

int Capture(const ToolOptions& options, std::FILE* out, std::FILE* err)
{
    // A copy, because the call's filter, interface and fifo have to be filled in as the slaves,
    // port and output file that listening takes.
    ToolOptions line = options;
    std::string error;
    if (!ReadSlaveFilter(options.captureFilter, line.slaves, error)) return RefuseCapture(options.fifo, err, error);
    if (!DeviceOf(options.extcapInterface, line.port))
        return RefuseCapture(options.fifo, err, "no serial port is listed as " + options.extcapInterface);
    (options.exactForm ? line.pcapngOut : line.wiresharkOut) = options.fifo;
    // Wireshark closing the fifo ends the capture through a failed write,
    // not the signal.
    IgnoreBrokenPipes();
    // Tells whether listening got as far as opening its output. If it did not, the fifo still has
    // to be released here, or Wireshark would go on waiting for a writer.
    bool opened = false;
    const int status = ListenToLine(line, out, err, &opened);
    if (!opened) {
        std::fflush(err);
        ReleaseFifo(options.fifo);
    }
    return status;
}


}  // namespace

// Strips a leading "/dev/" or "\\.\" and turns every byte but ASCII letters and digits into '-':
// "/dev/pts/7" becomes "pts-7", then "dulmex-pts-7". DeviceOf relies on the same device always
// giving the same name.
std::string ExtcapInterfaceOf(const std::string& device)
{
    std::string name = device;
    for (const char* lead : { "/dev/", "\\\\.\\" })
        if (name.compare(0, std::strlen(lead), lead) == 0) name.erase(0, std::strlen(lead));
    for (char& c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) c = '-';
    return InterfacePrefix + name;
}

bool ReadSlaveFilter(const std::string& filter, std::vector<bool>& slaves, std::string& error)
{
    // Stays empty on a refusal as well, which alone would read as every item, so callers must look
    // at the result first.
    slaves.clear();
    const size_t start = filter.find_first_not_of(' ');
    if (start == std::string::npos) return true;
    // Gathered apart from slaves, so that a filter refused halfway leaves no flags behind.
    std::vector<bool> kept(MostSlave + 1);
    bool ok = filter.compare(start, std::strlen(FilterWord), FilterWord) == 0;
    size_t at = start + std::strlen(FilterWord);
    // The space is required: "slave5" and "slaves 5" are both refused. A text shorter than the
    // word fails the comparison first, so a position past its end is never read.
    ok = ok && at < filter.size() && filter[at] == ' ';
    // Numbers, split by commas, spaces around them allowed.
    for (bool more = ok; more;) {
        while (at < filter.size() && filter[at] == ' ') ++at;
        unsigned slave = 0;
        size_t digits = 0;
        // Stopping at four digits keeps the number from overflowing while still letting one above
        // 255 be seen. "0017" is read as 17; a fifth digit is left over and gets the filter
        // refused.
        while (at < filter.size() && filter[at] >= '0' && filter[at] <= '9' && digits < 4) {
            slave = slave * 10 + static_cast<unsigned>(filter[at++] - '0');
            ++digits;
        }
        while (at < filter.size() && filter[at] == ' ') ++at;
        // No digits means an empty place in the list, as in "slave 1,,2" or after the last comma
        // of "slave 1,".
        if (!digits || slave > MostSlave) {
            ok = false;
            break;
        }
        kept[slave] = true;
        more = at < filter.size() && filter[at] == ',';
        if (more) ++at;
    }
    // Text left after the last number is refused too. "slave 1, 5" ends exactly at its size with
    // flags 1 and 5 set, while "slave 1 5" stops at the 5.
    if (!ok || at != filter.size()) {
        error = std::string(FilterRefusal) + "\"" + filter + "\"";
        return false;
    }
    slaves = kept;
    return true;
}

bool IsExtcapCall(const ToolOptions& options)
{
    switch (options.mode) {
    case Mode::ExtcapInterfaces:
    case Mode::ExtcapDlts:
    case Mode::ExtcapConfig:
    case Mode::ExtcapCapture:
    case Mode::InstallExtcap: return true;
    // An interface named without one of the modes above still counts as Wireshark's call;
    // RunExtcap then goes on to the filter check.
    default: return !options.extcapInterface.empty();
    }
}

int RunExtcap(const ToolOptions& options, std::FILE* out, std::FILE* err)
{
    switch (options.mode) {
    case Mode::ExtcapInterfaces: return ListInterfaces(out);
    case Mode::ExtcapDlts: return ListLinkTypes(out);
    case Mode::ExtcapConfig: return ListSettings(out);
    case Mode::ExtcapCapture: return Capture(options, out, err);
    case Mode::InstallExtcap: return InstallExtcap(out, err);
    default: break;
    }
    // A filter checked on its own: what is wrong, on one line of standard
    // output, or nothing.
    std::vector<bool> slaves;
    std::string error;
    if (options.filterGiven && !ReadSlaveFilter(options.captureFilter, slaves, error)) {
        std::fprintf(out, "%s\n", error.c_str());
        return CrcToolRefused;
    }
    return CrcToolOk;
}
