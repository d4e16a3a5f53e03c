/*
 * Simulates one instrument: opens, writes, reads and control requests come in, and replies, error
 * numbers and transcript records go out. write passes its message to receive, which drops an
 * unread reply and stores the new answer from the responder or from interpret; read hands that out
 * in pieces and clears it after the last. Faults are looked up against counters of opens, writes
 * and queries, so a counter must be raised before its faults are consulted. The entry points take
 * the mutex, while helpers such as receive, set_reply and become_unplugged expect it to be held
 * already.
 */
#include "instrument.h"

#include "interpreter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

const std::string waveform_setting = "C1:BSWV WVTP,";

// ASCII alone: the instrument's language has no other letters.
char folded(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_letters(char a, char b) {
    return folded(a) == folded(b);
}

bool is_waveform_setting(const std::string& message) {
    // The size test must come first: this form of std::equal reads as many characters of the
    // message as the prefix has. Case is ignored, but spacing has to match exactly.
    return message.size() >= waveform_setting.size() &&
           std::equal(waveform_setting.begin(), waveform_setting.end(), message.begin(),
                      same_letters);
}

} // namespace

std::vector<HeaderPattern> stock_accepts() {
    return {header_pattern("C1:BSWV")};
}

bool operator==(const Dialogue& a, const Dialogue& b) {
    return a.query == b.query && a.reply == b.reply && a.delay == b.delay;
}

bool same_header(const std::string& a, const std::string& b) {
    // Comparing both ranges to their ends makes headers of different length unequal, so "SYST" and
    // "SYSTEM" are two headers here; short and long forms are HeaderPattern's business.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_letters);
}

bool HeaderOrder::operator()(const std::string& a, const std::string& b) const {
    // Two headers of which neither sorts before the other are exactly those same_header calls
    // equal, so a map with this order has one entry for "*idn?" and "*IDN?".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return folded(x) < folded(y); });
}

std::string default_identity(const std::string& model) {
    // Any model other than generator_model gets the serial number ending in 2.
    return "Teststand Labs," + model + ",TS000" + (model == generator_model ? "1" : "2") + ",1.0\n";
}

std::array<InstrumentConfig, instrument_count> stock_instruments() {
    return {InstrumentConfig{default_identity(generator_model), {}, {}},
            InstrumentConfig{default_identity(oscilloscope_model), {}, {}}};
}

std::string identity_model(const std::string& identity) {
    // Only the first line counts: "A,B,C" and a newline give "B". With fewer than two commas there
    // is no closed second field, and the result is empty.
    std::string line = identity.substr(0, identity.find('\n'));
    std::size_t first = line.find(',');
    if (first == std::string::npos) {
        return "";
    }
    std::size_t second = line.find(',', first + 1);
    return second == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
}

Instrument::Instrument(InstrumentConfig config, bool keeps_records)
    : config_(std::move(config)), keeps_records_(keeps_records) {}

const Fault* Instrument::fault(Fault::Kind kind) const {
    Counted counted = info(kind).counts;
    for (const Fault& f : config_.faults) {
        // A fault from 3 that counts writes applies once writes_ is 3 and from then on. The first
        // match in the config's order wins, and the pointer leads into config_, so it must not
        // outlive the instrument.
        if (f.kind == kind && (counted == Counted::nothing || count_of(counted) >= f.from)) {
            return &f;
        }
    }
    return nullptr;
}

unsigned Instrument::count_of(Counted operations) const {
    switch (operations) {
    case Counted::opens:
        return opens_;
    case Counted::writes:
        return writes_;
    case Counted::queries:
        return queries_;
    case Counted::nothing:
        break;
    }
    return 0;
}

void Instrument::note(Record record) {
    if (keeps_records_) {
        records_.push_back(std::move(record));
    }
}

void Instrument::note_read(const ReadOutcome& outcome) {
    Record read{Record::Event::read};
    // A halted read carries no bytes either, so it has to be told apart before the test for
    // missing bytes.
    if (outcome.halts) {
        read.answer = Record::Answer::halt;
    } else if (!outcome.bytes) {
        read.answer = Record::Answer::nothing_pending;
    } else {
        read.bytes = *outcome.bytes;
        read.late = static_cast<std::size_t>(outcome.late.count());
        read.wrong_tag = outcome.wrong_tag;
        read.unplugged = outcome.unplugs;
    }
    note(std::move(read));
    if (keeps_records_) {
        // An index, unlike a pointer, stays good when later records are appended. read_returned
        // uses it to complete this record.
        unreturned_read_ = records_.size() - 1;
    }
}

void Instrument::become_unplugged() {
    // Nothing here sets this back. Callers test the flag first, so the transcript gets a single
    // unplug record.
    unplugged_ = true;
    note({Record::Event::unplug});
}

void Instrument::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unplugged_) {
        become_unplugged();
    }
}

int Instrument::open(Access access, bool truncate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before anything can fail, so refused opens advance the count too.
    ++opens_;
    if (!unplugged_ && fault(Fault::Kind::unplug)) {
        become_unplugged();
    }
    // Being unplugged takes precedence over a refused open, and neither leaves an open record.
    if (unplugged_) {
        return -ENOENT;
    }
    if (fault(Fault::Kind::refuse_open)) {
        return -EACCES;
    }
    note({Record::Event::open, access_name(access), truncate});
    return 0;
}

void Instrument::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    note({Record::Event::close});
}

WriteOutcome Instrument::write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    WriteOutcome outcome;
    if (unplugged_) {
        outcome.error = ENODEV;
    } else if (fault(Fault::Kind::write_error)) {
        outcome.error = EIO;
    } else if (fault(Fault::Kind::write_timeout)) {
        outcome.error = ETIMEDOUT;
    }
    // A failed write returns before receive, so a pending reply survives it and no query is
    // counted, though the attempt has advanced writes_.
    if (outcome.error != 0) {
        Record failed{Record::Event::write_failed};
        failed.error = error_name(outcome.error);
        failed.bytes = bytes;
        note(std::move(failed));
        return outcome;
    }
    const Fault* short_write = fault(Fault::Kind::short_write);
    // With 5 bytes taken, a 12-byte message is cut to its first 5 and recorded with 12 offered;
    // one of 5 bytes or fewer passes whole, with 0 offered.
    bool cut = short_write && short_write->taken < bytes.size();
    Record message{Record::Event::message};
    message.bytes = cut ? bytes.substr(0, short_write->taken) : bytes;
    message.offered = cut ? bytes.size() : 0;
    receive(message.bytes, bytes.size());
    // Must be read before the record is moved away on the next line.
    outcome.taken = message.bytes.size();
    note(std::move(message));
    return outcome;
}

void Instrument::set_reply(std::optional<std::string> reply, std::chrono::milliseconds delay) {
    // The reply, its read position, its delay and the message-available status change together
    // here. A position left from the previous reply would make the next one start in its middle.
    reply_ = std::move(reply);
    reply_read_ = 0;
    reply_delay_ = delay;
    status_.set_message_available(reply_.has_value());
}

void Instrument::report(const ScpiError& error) {
    // A responder is given status_ itself in receive, so the query errors found here are reported
    // only for an instrument without one.
    if (!config_.responder) {
        status_.report(error);
    }
}

void Instrument::receive(const std::string& message, std::size_t written) {
    // Must be tested before the reply is dropped below. A partly read reply counts as interrupted
    // too, as it stays set until its last piece is read.
    if (reply_) {
        report(scpi::query_interrupted);
    }
    set_reply(std::nullopt);
    if (is_waveform_setting(message)) {
        waveform_command_ = Arrival{message, written};
    }
    Interpretation interpreted;
    if (config_.responder) {
        // Its messages are queries by what it answers, not by their headers.
        Reply reply = config_.responder->respond(message, status_);
        interpreted.queried = !reply.bytes.empty();
        interpreted.response = std::move(reply.bytes);
        interpreted.delay = reply.delay;
    } else {
        interpreted = interpret(message, config_, status_);
    }
    if (!interpreted.queried) {
        return;
    }
    // Raised before the halt and no-reply faults are looked up, so a fault from 1 already strikes
    // the first query. send_as_faulted later compares the same count.
    ++queries_;
    if (fault(Fault::Kind::halt)) {
        // The reply is still stored below; it is the next read that finds the halt and discards
        // it, unless clear_halt comes first.
        halted_ = true;
    }
    // When the reply is withheld the query still counts, and the next read finds nothing pending.
    if (!fault(Fault::Kind::no_reply)) {
        set_reply(std::move(interpreted.response), interpreted.delay);
    }
    status_.set_message_available(reply_.has_value());
}

Instrument::ReadOutcome Instrument::read(std::size_t max, std::optional<char> term_char) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgets a read whose result was never reported, so that read_returned cannot write into an
    // older record.
    unreturned_read_.reset();
    ReadOutcome outcome;
    if (unplugged_) {
        outcome.error = ENODEV;
        return outcome;
    }
    if (halted_) {
        // The endpoint stays halted until the host clears it, which the driver
        // does only when asked to: the reply cannot go.
        outcome.halts = true;
        set_reply(std::nullopt);
    } else if (reply_) {
        if (term_char) {
            if (std::size_t at = reply_->find(*term_char, reply_read_); at != std::string::npos) {
                // The piece includes the term char: for "1.0", newline, "2.0" read from position 0
                // the newline is at 3, so at most 4 bytes go out. The next search starts at 4 and
                // does not find the same newline again.
                max = std::min(max, at + 1 - reply_read_);
            }
        }
        outcome.bytes = reply_->substr(reply_read_, max);
        // Must come before the position advances, since a position of 0 is how it recognises the
        // first piece.
        send_as_faulted(outcome);
        reply_read_ += outcome.bytes->size();
        // The piece that finishes the reply is the last: the next read finds nothing
        // pending.
        outcome.ends_reply = reply_read_ == reply_->size();
    } else {
        // Asked for a reply with none to give: the read waits for nothing.
        report(scpi::query_unterminated);
    }
    // Recorded before the unplug below, so the transcript shows the reply going out and then the
    // instrument leaving.
    note_read(outcome);
    if (outcome.ends_reply) {
        set_reply(std::nullopt);
    }
    if (outcome.unplugs) {
        become_unplugged();
    }
    return outcome;
}

// A pending reply answers the latest query: a new message discards an unread one.
void Instrument::send_as_faulted(ReadOutcome& outcome) const {
    // One late reply is the trouble users meet: the replies after it are on time.
    for (const Fault& f : config_.faults) {
        // The match is on the query, not on the piece, so every piece of that reply is late. If
        // several faults name the same query, the last one in the list decides.
        if (f.kind == Fault::Kind::late_reply && f.from == queries_) {
            outcome.late = f.late;
        }
    }
    // A reply that takes time is late by it once, in its first piece.
    if (reply_read_ == 0) {
        // The longer of the two delays holds, not their sum: a fault of 500 ms on a reply that
        // takes 200 ms gives 500 ms.
        outcome.late = std::max(outcome.late, reply_delay_);
    }
    outcome.marks_end = !fault(Fault::Kind::no_end_of_message);
    outcome.wrong_tag = fault(Fault::Kind::wrong_tag) != nullptr;
    outcome.unplugs = fault(Fault::Kind::unplug_in_reply) != nullptr;
}

ClassAnswer Instrument::class_request(std::uint8_t request, std::uint16_t value,
                                      ControlState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClassAnswer answer = answer_class_request(request, value, config_.capabilities, status_, state);
    // Both effects mean the host will not read the pending reply, so it goes under the same lock
    // that produced the answer. Aborting a Bulk-OUT transfer leaves it in place.
    if (answer.effect == ClassAnswer::Effect::clear ||
        answer.effect == ClassAnswer::Effect::abort_bulk_in) {
        set_reply(std::nullopt);
    }
    return answer;
}

std::optional<std::uint8_t> Instrument::take_service_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.take_service_request();
}

void Instrument::read_returned(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without records, or when no read was recorded since the last report, there is nothing to
    // complete. A negative result is a negated errno; any other is the number of bytes returned.
    if (!unreturned_read_) {
        return;
    }
    Record& read = records_[*unreturned_read_];
    if (result < 0) {
        read.error = error_name(-result);
    } else {
        read.returned = static_cast<std::size_t>(result);
    }
    unreturned_read_.reset();
}

std::uint8_t Instrument::serial_poll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.serial_poll();
}

void Instrument::device_clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the reply is dropped: a halt, the counters and the error state stay as they are.
    set_reply(std::nullopt);
}

void Instrument::trigger() {}

void Instrument::clear_halt() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The fault itself stays in the config, so the next query it applies to halts the endpoint
    // again.
    halted_ = false;
}

std::uint8_t transfer_attributes(const Instrument::ReadOutcome& outcome,
                                 std::optional<char> term_char) {
    constexpr std::uint8_t end_of_message = 0x01;
    constexpr std::uint8_t ended_at_term_char = 0x02;
    // With a term char given, the outcome must hold bytes. Only the last byte matters, so a piece
    // cut short by the size limit is marked as well if it happens to end there. A last piece
    // ending in the term char gives 0x03, or 0x02 under the no_end_of_message fault.
    bool at_term_char = term_char && !outcome.bytes->empty() && outcome.bytes->back() == *term_char;
    return static_cast<std::uint8_t>(
        (outcome.ends_reply && outcome.marks_end ? end_of_message : 0) |
        (at_term_char ? ended_at_term_char : 0));
}

bool InstrumentConfig::present() const {
    for (const Fault& fault : faults) {
        // A single absent fault is enough, whatever its starting count.
        if (fault.kind == Fault::Kind::absent) {
            return false;
        }
    }
    return true;
}

bool Instrument::present() const {
    return config_.present();
}

bool Instrument::unplugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

std::string Instrument::transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    // Lines follow the order of events; an instrument that keeps no records gives an empty text.
    for (const Record& record : records_) {
        text += record_line(record);
    }
    return text;
}

std::optional<Arrival> Instrument::waveform_command() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned by value, so the copy is made while the lock is held and later messages do not
    // change it.
    return waveform_command_;
}

} // namespace sim
