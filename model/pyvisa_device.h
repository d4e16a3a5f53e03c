#pragma once

// A pyvisa-sim device, as pyvisa-sim 0.6.0 answers the messages it receives:
// its dialogues, properties, status registers, error queues and channels. The
// file reader (pyvisa_file.h) builds one; the instrument asks it for replies.
#include "header_pattern.h"
#include "instrument.h"
#include "python_format.h"
#include "setter_pattern.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// What a property's values must be (the file's `specs`): of its type, at least
// `min`, at most `max`, and one of `valid` when that has any.
struct ValueChecks {
    enum class Type { integer, real, text };
    Type type = Type::text;
    std::optional<PyValue> min;
    std::optional<PyValue> max;
    std::vector<PyValue> valid;
};

// The value as the checks take it: converted to their type, or nothing where it
// fails them. No checks take every value as it is.
std::optional<PyValue> checked_value(const std::optional<ValueChecks>& checks,
                                     const PyValue& value);

struct Property {
    std::string name;
    std::optional<ValueChecks> checks;
    PyValue initial;
};

// How long after the read that asks for it a reply goes out: a dialogue's, or a
// property's for each reply of its getter and setter (the bench's `delay`).
using Delay = std::chrono::milliseconds;

struct Setter {
    std::size_t property; // its index in the component's properties
    SetterPattern pattern;
    std::optional<std::string> reply; // none: no reply
    std::optional<std::string> error; // the reply to a value that fails the checks
    Delay delay{0};
};

struct Getter {
    std::size_t property;
    ReplyFormat reply;
    Delay delay{0};
};

struct PyvisaDialogue {
    std::optional<std::string> reply; // none: no reply
    Delay delay{0};
};

// Dialogues, properties with their getters and setters: what the device and each
// of its channel groups have.
struct Component {
    std::map<std::string, PyvisaDialogue> dialogues; // by query
    std::vector<Property> properties;
    std::map<std::string, Getter> getters; // by query
    std::vector<Setter> setters;           // tried in order
    // Where the device matches headers as SCPI does (the bench's `headers: scpi`):
    // the dialogues' and getters' queries as patterns, tried in order where no query
    // is the message itself.
    std::vector<std::pair<HeaderPattern, std::string>> patterns;
};

// A group of channels. Where it can select, each id has its own dialogues and
// getters, their queries made from the group's with the id in "{ch_id}".
struct Channels {
    std::vector<std::string> ids;
    bool can_select = true;
    Component component; // the queries as written
    std::map<std::string, Component> by_id;
};

struct StatusRegister {
    std::string query;
    std::map<std::string, long long> bits; // by error name
};

struct ErrorQueue {
    std::string query;
    std::map<std::string, std::string> messages; // by error name
    std::string when_empty;
};

struct DeviceModel {
    Component own;
    std::vector<Channels> channels;
    std::string delimiter = ";";
    std::optional<std::string> command_error; // the reply to an unknown message, or none
    std::vector<StatusRegister> registers;
    std::map<std::string, std::size_t> register_of; // error name -> register, the last to name it
    std::vector<ErrorQueue> queues;
    std::string query_terminator = "\n";
    std::string reply_terminator = "\n";
    // The device's property that names the channel of groups that cannot select.
    std::optional<std::size_t> selected_channel;
};

// One instrument made from a device: its state, and its replies to each message.
class PyvisaDevice : public Responder {
  public:
    explicit PyvisaDevice(DeviceModel model);

    // The reply to a message received whole: each part the query terminator ends,
    // and what follows the last terminator, gets its replies; each part of those
    // the delimiter separates gets its own reply with the reply terminator after it.
    // A part the device does not define and the status runs as its own commands
    // gets the status's response; any other gets the device's error response.
    Reply respond(const std::string& message, StatusRegisters& status) override;

  private:
    // A reply, no reply, or no match.
    struct Answer {
        bool matched = false;
        std::optional<std::string> reply;
        Delay delay{0};
    };
    Answer answer(const std::string& query, StatusRegisters& status);
    Answer match_device(const std::string& query);
    Answer match_device_setters(const std::string& query);
    Answer match_channels(std::size_t group, const std::string& query);
    Answer match_channel_setters(std::size_t group, const std::string& query);
    std::optional<std::string> error_response();
    std::vector<PyValue>& channel_values(std::size_t group, const std::optional<std::string>& id);

    const DeviceModel model_;
    std::vector<PyValue> own_values_;
    // Each channel group's values, by the channel they are kept for.
    std::vector<std::map<std::optional<std::string>, std::vector<PyValue>>> channel_values_;
    std::vector<std::optional<std::string>> selected_; // each group's selected channel
    std::vector<long long> register_values_;
    std::vector<std::vector<std::string>> queued_;
};

} // namespace sim
