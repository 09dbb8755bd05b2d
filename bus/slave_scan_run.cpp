/*
 * Walks a plan's settings in order and, at each, probes the ids one by one over a single exchange,
 * RTU or MBAP, both driven through RequestExchange. A slave found by its probe is asked further
 * questions at once, before the next id. Ids that stayed silent get a second pass if the setting
 * brought in anything at all. The helpers share one result: the loops go on only while its end is
 * ScanRunDone, so a stop, a refused setting or a lost line winds up the whole run.
 */
#include "slave_scan_run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "mbap_exchange.h"
#include "rtu_frames.h"
#include "settle_drop.h"

namespace {

// Read device identification asked at most this often of one slave.
constexpr unsigned MostDeviceIdAsks = 3;
constexpr unsigned char ServerIdCode = 17;

SerialSettings LineSettingsOf(const ScanSetting& setting)
{
    // The cast needs the plan's parity values to be numbered as SerialParity's are.
    return { setting.baud, static_cast<SerialParity>(setting.parity), setting.stopBits };
}

// Something came but can't be read as an answer, unlike silence or a readable answer that doesn't
// fit; Ask repeats the request for these.
bool Garbled(ExchangeOutcome outcome)
{
    return outcome == ExchangeBadCrc || outcome == ExchangeCut || outcome == ExchangeBadHeader;
}

// An exception counts as well: a slave that refuses a function has still shown that it is there.
bool Heard(ExchangeOutcome outcome) { return outcome == ExchangeAnswered || outcome == ExchangeException; }

// Counts whether anything at all came back at a setting: items of any kind.
class HeardOutput : public LiveOutput {
public:
    explicit HeardOutput(LiveOutput& to) : to_(to) {}
    void OnBytes(const unsigned char* bytes, size_t count) override { to_.OnBytes(bytes, count); }
    void OnErrors(const LineFlag* flags, size_t count) override { to_.OnErrors(flags, count); }
    void OnItem(const RtuItem& item, int64_t timeUs) override
    {
        // The requests sent come through here as items too; counting them would make each setting
        // look heard.
        if (!item.sent) heard = true;
        to_.OnItem(item, timeUs);
    }
    void OnBatch() override { to_.OnBatch(); }

    bool heard = false;

private:
    LiveOutput& to_;
};

class ScanRun {
public:
    ScanRun(CaptureLine& line, const ScanPlan& plan, const ScanRunSettings& settings, LiveOutput& output,
            const ScanRunWatch& watch)
        : line_(line), plan_(plan), settings_(settings), output_(output), watch_(watch)
    {
    }

    ScanRunResult Run()
    {
        const int64_t startUs = line_.NowUs();
        result_.summary.ids = plan_.ids.size();
        for (size_t at = 0; at < plan_.settings.size() && result_.end == ScanRunDone; ++at) {
            // Noted before it is tried, so the summary also holds the setting at which a run ended
            // early.
            result_.summary.settings.push_back(plan_.settings[at]);
            Setting(at);
        }
        result_.summary.lineUs = line_.NowUs() - startUs;
        result_.summary.stopped = result_.end == ScanRunStopped;
        // The result is moved out, so an object is good for one Run.
        return std::move(result_);
    }

private:
    // True once the run has ended for whatever reason, not just on a stop request. The first
    // reason stands: a stop asked for after the line went doesn't replace ScanRunLineGone.
    bool Stop()
    {
        if (result_.end == ScanRunDone && watch_.stopRequested && watch_.stopRequested()) result_.end = ScanRunStopped;
        return result_.end != ScanRunDone;
    }

    bool Gone(const ExchangeResult& result)
    {
        if (result.outcome != ExchangeLineGone) return false;
        result_.end = ScanRunLineGone;
        result_.reason = result.reason;
        return true;
    }

    // The settings asked for, and what came while they settled dropped.
    bool Change(const ScanSetting& setting)
    {
        // Without a port to set, the line is used as it stands and nothing is dropped.
        if (!settings_.port) return true;
        // A refused setting ends the whole scan; the plan's later settings are not tried.
        if (!settings_.port->Reconfigure(LineSettingsOf(setting), false, result_.reason)) {
            result_.end = ScanRunRefused;
            return false;
        }
        if (!DropWhileSettling(line_, LineSettingsOf(setting), settings_.latencyUs, result_.reason)) {
            result_.end = ScanRunLineGone;
            return false;
        }
        return true;
    }

    void Setting(size_t at)
    {
        const ScanSetting& setting = plan_.settings[at];
        if (!Change(setting)) return;
        const unsigned bits = ScanBitsPerCharacter(setting);
        // The interval is more quiet before each request than the protocol's.
        const int64_t gapUs = ProtocolGapUs(setting.baud, bits) + plan_.intervalUs;
        const ExchangeSettings exchange = { setting.baud, bits, gapUs, ScanTimeoutUs(plan_, plan_.probe, setting),
                                            settings_.latencyUs, 0, settings_.echo };
        // Made afresh for each setting, so what one setting heard doesn't earn the next a second
        // pass.
        HeardOutput heard(output_);
        // Just one of the two is filled, and talk refers to it. It lasts for both passes at this
        // setting and is gone before the line is changed for the next.
        std::optional<LineExchange> rtu;
        std::optional<MbapExchange> mbap;
        const int64_t wallStartUs = line_.NowUs() + settings_.wallOffsetUs;
        RequestExchange& talk = settings_.mbap
                                    ? static_cast<RequestExchange&>(mbap.emplace(
                                          line_, MbapExchangeSettings{ exchange.timeoutUs, 0 }, heard, wallStartUs))
                                    : rtu.emplace(line_, exchange, heard, wallStartUs);
        std::vector<unsigned char> silent;
        for (size_t i = 0; i < plan_.ids.size() && !Stop(); ++i) {
            Tell(at, plan_.ids, i);
            bool answered = false;
            // False means the line went. Breaking out still reaches Finish below, and the second
            // pass doesn't start, as Stop sees the end already set.
            if (!Probe(talk, setting, plan_.ids[i], answered)) break;
            if (!answered) silent.push_back(plan_.ids[i]);
        }
        // The silent ones once more, where the setting heard anything at all.
        if (heard.heard)
            for (size_t i = 0; i < silent.size() && !Stop(); ++i) {
                Tell(at, silent, i);
                bool answered = false;
                if (!Probe(talk, setting, silent[i], answered)) break;
            }
        // Items still held in the exchange are let out to the output, also after a stop or a lost
        // line.
        talk.Finish();
    }

    // The id at index of the ids asked in this pass (the plan's, or the
    // silent ones again) is asked next.
    void Tell(size_t at, const std::vector<unsigned char>& ids, size_t index)
    {
        if (!watch_.progress) return;
        // Place and time left are those of the current pass, the id about to be asked included:
        // index 2 of 10 ids is told as number 3, with 8 left to time.
        const ScanProgress progress = { plan_.settings[at], ids[index], index + 1, ids.size(),
                                        result_.found.size(), ScanTimeLeftUs(plan_, at, ids.size() - index) };
        watch_.progress(progress);
    }

    // Sends the PDU to id, and again once where a garbled answer came (and
    // where again is true, where none came). False where the line went.
    bool Ask(RequestExchange& talk, unsigned char id, const std::vector<unsigned char>& pdu, bool againOnSilence,
             ExchangeResult& result)
    {
        // An MBAP header carries the unit and the PDU, no CRC.
        std::vector<unsigned char> frame = settings_.mbap ? std::vector<unsigned char>{ id } : ScanRequest(id, pdu);
        if (settings_.mbap) frame.insert(frame.end(), pdu.begin(), pdu.end());
        result = talk.Send(frame.data(), frame.size());
        if (Gone(result)) return false;
        // Two sends at most. The second result replaces the first whatever it is, even if garbled
        // again.
        if (Garbled(result.outcome) || (againOnSilence && result.outcome == ExchangeNoAnswer)) {
            result = talk.Send(frame.data(), frame.size());
            if (Gone(result)) return false;
        }
        return true;
    }

    // The probe; a slave found is asked the questions. answered: anything
    // came of it but silence.
    bool Probe(RequestExchange& talk, const ScanSetting& setting, unsigned char id, bool& answered)
    {
        ExchangeResult result;
        // Silence isn't asked again here, as Setting collects the silent ids for its second pass.
        if (!Ask(talk, id, plan_.probe, false, result)) return false;
        // A garbled or mismatched answer counts too, which keeps the id out of the second pass.
        answered = result.outcome != ExchangeNoAnswer;
        const std::vector<unsigned char>& answer = talk.AnswerFrame();
        if (!Heard(result.outcome) || !ScanAnswerFinds(answer.data(), answer.size())) return true;
        ScanFound found = {};
        found.id = id;
        found.setting = setting;
        // Time and frame are used before Questions sends again: MbapExchange::Send clears the
        // frame, and a new answer brings its own time.
        found.answerUs = talk.AnswerAfterUs();
        AddScanFunction(found, plan_.probe[0], ScanFunctionHeard(plan_.probe[0], answer.data(), answer.size()));
        const bool ok = Questions(talk, found);
        // Kept even if the line went during the questions, with what was learned until then.
        result_.found.push_back(std::move(found));
        return ok;
    }

    bool Questions(RequestExchange& talk, ScanFound& found)
    {
        for (const ScanQuestion& question : ScanQuestions) {
            // A stop returns true, as false is kept for a lost line; the caller's loop sees the
            // stop by itself.
            if (Stop()) return true;
            if (question.code == RtuDeviceIdentificationCode) {
                if (!Identity(talk, found)) return false;
                continue;
            }
            const std::vector<unsigned char> pdu(question.pdu, question.pdu + question.size);
            ExchangeResult result;
            // This slave has answered before, so silence is worth a second try here, unlike at the
            // probe.
            if (!Ask(talk, found.id, pdu, true, result)) return false;
            const std::vector<unsigned char>& answer = talk.AnswerFrame();
            if (!Heard(result.outcome)) continue;
            AddScanFunction(found, question.code, ScanFunctionHeard(question.code, answer.data(), answer.size()));
            if (question.code == ServerIdCode)
                found.hasServerId = ReadScanServerId(answer.data(), answer.size(), found.serverId);
        }
        return true;
    }

    // Reads the identification in steps, each answer telling from where to ask on. With Ask's
    // repeats, 3 asks come to 6 requests at most.
    bool Identity(RequestExchange& talk, ScanFound& found)
    {
        unsigned char from = 0;
        for (unsigned ask = 0; ask < MostDeviceIdAsks && !Stop(); ++ask) {
            ExchangeResult result;
            if (!Ask(talk, found.id, ScanDeviceIdPdu(from), true, result)) return false;
            const std::vector<unsigned char>& answer = talk.AnswerFrame();
            // Ends the asking but not the scan; what earlier answers added to the identity stays.
            if (!Heard(result.outcome)) return true;
            // The first answer settles how the function was heard; later ones only continue the
            // identity.
            if (ask == 0)
                AddScanFunction(found, RtuDeviceIdentificationCode, ScanFunctionHeard(RtuDeviceIdentificationCode, answer.data(), answer.size()));
            unsigned char next = 0;
            if (AddScanDeviceId(answer.data(), answer.size(), from, found.identity, next) != ScanDeviceIdAgain) break;
            from = next;
        }
        return true;
    }

    CaptureLine& line_;
    const ScanPlan& plan_;
    const ScanRunSettings& settings_;
    LiveOutput& output_;
    const ScanRunWatch& watch_;
    ScanRunResult result_;
};

}  // namespace

ScanRunResult RunSlaveScan(CaptureLine& line, const ScanPlan& plan, const ScanRunSettings& settings,
                           LiveOutput& output, const ScanRunWatch& watch)
{
    // The temporary holds references to the arguments and lasts until Run has returned, so they
    // need not outlive this call.
    return ScanRun(line, plan, settings, output, watch).Run();
}
