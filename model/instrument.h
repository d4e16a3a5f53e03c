#pragma once

#include "capabilities.h"
#include "class_requests.h"
#include "fault.h"
#include "header_pattern.h"
#include "nodes.h"
#include "records.h"
#include "status_registers.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Program headers are matched without regard to case, "*idn?" as "*IDN?".
bool same_header(const std::string& a, const std::string& b);
struct HeaderOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};

const std::string identity_query = "*IDN?";

// Replies to queries other than "*IDN?", by header.
using Replies = std::map<std::string, std::string, HeaderOrder>;

// The headers every instrument accepts besides the common commands: those setwave
// sends, so that the stock instruments raise no error for them.
std::vector<HeaderPattern> stock_accepts();

// A query the instrument answers wherever its header matches, in either of SCPI's
// forms and in any case, after a time.
struct Dialogue {
    HeaderPattern query;
    std::string reply; // raw bytes, ending as a configured reply ends
    std::chrono::milliseconds delay{0};
};

bool operator==(const Dialogue& a, const Dialogue& b);

// The answer to one message: the bytes sent back, empty when none, and how long
// after the read that asks for them they go out.
struct Reply {
    std::string bytes;
    std::chrono::milliseconds delay{0};
};

// What answers every message in place of the native replies: a pyvisa-sim device.
class Responder {
  public:
    virtual ~Responder() = default;
    // The reply to a message; the queries it does not define itself go to the
    // instrument's status, which answers those of its own.
    virtual Reply respond(const std::string& message, StatusRegisters& status) = 0;
};

// A pyvisa-sim file and the device in it that it names, as --device names it.
struct PyvisaSource {
    std::string file, device;
};

struct InstrumentConfig {
    std::string identity; // the reply to "*IDN?", raw bytes
    Replies replies;
    std::vector<Fault> faults;
    // Answered after the replies, before the common commands.
    std::vector<Dialogue> dialogues{};
    // Commands and queries it takes without an error and without a reply of its own.
    std::vector<HeaderPattern> accepts = stock_accepts();
    Capabilities capabilities{};
    // Where set, it replies to every message it defines, and keeps its own errors; the
    // status answers its own commands where the responder defines them not, and
    // follows whether a reply waits.
    std::shared_ptr<Responder> responder = nullptr;
    // Where the responder comes from: the file and device that set up the same
    // instrument in another program, which no description can.
    std::optional<PyvisaSource> pyvisa = std::nullopt;
    // Whether it has a device file: no `absent` fault.
    bool present() const;
};

// The outcome of one write(2): the bytes taken, or an error number. A timed-out
// write is reported only after the transport has waited its timeout.
struct WriteOutcome {
    std::size_t taken = 0;
    int error = 0;
};

// A message as it arrived: all that was written, or the part a short write took.
struct Arrival {
    std::string bytes;
    std::size_t written = 0;
    bool cut_short() const { return bytes.size() < written; }
};

// One instrument as seen through the usbtmc driver: every write is one message,
// a query queues a reply, and a new message discards a reply never read. Its IEEE
// 488.2 status follows: MAV while a reply waits, "Query INTERRUPTED" for a reply
// discarded, "Query UNTERMINATED" for a reply asked for with none pending.
// Thread-safe: a transport may serve several requests at once.
class Instrument {
  public:
    // Records are kept for a transcript alone: without one, traffic costs no memory.
    Instrument(InstrumentConfig config, bool keeps_records);

    // 0, or the negated error number that open(2) fails with.
    int open(Access access, bool truncate);
    void close();
    WriteOutcome write(const std::string& bytes);
    // One read's request: the next piece of the pending reply, at most `max` bytes;
    // nothing when no reply is pending (the driver then waits for one until it
    // times out), which is a query unterminated. An error number when the instrument
    // is gone: no request reaches it.
    struct ReadOutcome {
        std::optional<std::string> bytes;
        bool ends_reply = false; // the piece is the reply's last
        int error = 0;
        // How the instrument sends the piece, where a fault of its reply says.
        std::chrono::milliseconds late{0}; // after the request
        bool marks_end = true;             // the end of the message, with the last piece
        bool wrong_tag = false;            // a tag other than the request's
        bool halts = false;                // no piece: the reply endpoint halts instead
        bool unplugs = false;              // unplugged while the piece goes out
    };
    // With a term char, a piece ends at the first term char.
    ReadOutcome read(std::size_t max, std::optional<char> term_char = std::nullopt);
    // What the read(2) whose request read() took last returned: a count of bytes,
    // or a negated error number. A transport that cannot know tells nothing, and
    // the read's record says only what the instrument sent.
    void read_returned(int result);
    // From now on opens fail with ENOENT, descriptors already open with ENODEV.
    void unplug();
    // A class request on the control endpoint, its effect on the instrument done: a
    // clear or an abort of Bulk-IN drops the reply.
    ClassAnswer class_request(std::uint8_t request, std::uint16_t value, ControlState& state);
    // The status byte of a service request not yet announced, if one was made.
    std::optional<std::uint8_t> take_service_request();

    // The status byte as a serial poll (READ_STATUS_BYTE) reads it.
    std::uint8_t serial_poll();
    // A device clear (INITIATE_CLEAR): the pending reply is dropped.
    void device_clear();
    // The TRIGGER message: a group execute trigger.
    void trigger();
    // The host cleared the halted reply endpoint: the next reply can go.
    void clear_halt();

    bool present() const;
    bool unplugged() const;
    const std::string& identity() const { return config_.identity; }
    // Its records, as JSON Lines; empty when it keeps none.
    std::string transcript() const;
    // The last waveform command it received, if any, whole or cut short.
    std::optional<Arrival> waveform_command() const;

  private:
    // A fault of `kind` in force now, by the count of the operations its kind counts.
    const Fault* fault(Fault::Kind kind) const;
    unsigned count_of(Counted operations) const;
    void receive(const std::string& message, std::size_t written);
    void set_reply(std::optional<std::string> reply,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void report(const ScpiError& error);
    void send_as_faulted(ReadOutcome& outcome) const;
    void note(Record record);
    void note_read(const ReadOutcome& outcome);
    void become_unplugged();

    const InstrumentConfig config_;
    mutable std::mutex mutex_;
    unsigned opens_ = 0;
    unsigned writes_ = 0;
    unsigned queries_ = 0;
    bool unplugged_ = false;
    // The pending reply and how much of it has been read: a reply is read in
    // pieces, and each piece must cost only its own size.
    std::optional<std::string> reply_;
    std::size_t reply_read_ = 0;
    std::chrono::milliseconds reply_delay_{0}; // before its first piece goes out
    bool halted_ = false;
    StatusRegisters status_;
    std::optional<Arrival> waveform_command_;
    const bool keeps_records_;
    std::vector<Record> records_;
    // The record of the read whose request came last, until its call returns.
    std::optional<std::size_t> unreturned_read_;
};

// bmTransferAttributes of the DEV_DEP_MSG_IN that carries a read's piece: the end of
// the message with the reply's last piece, and whether the piece ends at the term
// char its request asked for.
std::uint8_t transfer_attributes(const Instrument::ReadOutcome& outcome,
                                 std::optional<char> term_char);

// The models of a stock bench's two instruments.
constexpr const char generator_model[] = "AKIP-3409-4";
constexpr const char oscilloscope_model[] = "AKIP-4131/1";

// What a stock instrument of the model answers to "*IDN?". Its serial goes with
// the model, not the node, as a real instrument's does: swapped, each keeps its own.
std::string default_identity(const std::string& model);

// A stock bench's instruments, by node: the generator on usbtmc0 and the
// oscilloscope on usbtmc1, each with its stock identity and nothing more.
std::array<InstrumentConfig, instrument_count> stock_instruments();

// The model an identity reply names, as setwave reads it: the second field of its
// first line, between its first two commas.
std::string identity_model(const std::string& identity);

} // namespace sim
