/*
 * Answers messages as a device described by a DeviceModel. respond cuts a message into queries,
 * and answer offers each to the model's own definitions, then to the status commands, and
 * otherwise gives the model's command error. What changes between queries is kept beside the
 * model: property values, channel values, the selected channels, registers and queues, in vectors
 * that share the model's indices. Queries therefore depend on those before them, and reading a
 * register or queue changes it.
 */
#include "pyvisa_device.h"

#include "bytes.h"
#include "interpreter.h"

#include <algorithm>

namespace sim {

namespace {

// Gives nothing where the value cannot be read as the type; conversion to text cannot fail.
std::optional<PyValue> converted(ValueChecks::Type type, const PyValue& value) {
    switch (type) {
    case ValueChecks::Type::integer:
        if (std::optional<long long> number = to_python_int(value)) {
            return *number;
        }
        return std::nullopt;
    case ValueChecks::Type::real:
        if (std::optional<double> number = to_python_float(value)) {
            return *number;
        }
        return std::nullopt;
    case ValueChecks::Type::text:
        break;
    }
    return python_str(value);
}

// bytes.split: every part the delimiter separates, empty ones too.
std::vector<std::string> parts_of(const std::string& text, const std::string& delimiter) {
    // An empty delimiter would be found at every position without moving on, and the loop below
    // would not end.
    if (delimiter.empty()) {
        return {text};
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(delimiter, at)) != std::string::npos;
         at = next + delimiter.size()) {
        parts.push_back(text.substr(at, next - at));
    }
    // The rest is added even when empty, so the result has at least one part: with ";", "a;;b"
    // gives "a", "" and "b", and "" gives one empty query.
    parts.push_back(text.substr(at));
    return parts;
}

// The query the message is to the component: itself, or where the component
// matches headers as SCPI does, the first of its queries whose pattern matches it.
const std::string& query_matched(const Component& component, const std::string& message) {
    // An exact dialogue or getter wins over a pattern. The result refers to the message or to the
    // component, so both must outlive its use.
    if (component.patterns.empty() || component.dialogues.count(message) != 0 ||
        component.getters.count(message) != 0) {
        return message;
    }
    std::string header = message.rfind(':', 0) == 0 ? message.substr(1) : message;
    for (const auto& [pattern, query] : component.patterns) {
        if (pattern.matches(header)) {
            return query;
        }
    }
    return message;
}

// A dialogue's or a getter's answer to the message, from the values of the
// component's properties.
std::optional<PyvisaDialogue> dialogue_or_getter(const Component& component,
                                                 const std::vector<PyValue>& values,
                                                 const std::string& message) {
    const std::string& query = query_matched(component, message);
    if (auto dialogue = component.dialogues.find(query); dialogue != component.dialogues.end()) {
        return dialogue->second;
    }
    auto getter = component.getters.find(query);
    if (getter == component.getters.end()) {
        return std::nullopt;
    }
    std::string reply;
    // A value the format cannot take (pyvisa-sim raises) gets no reply.
    if (getter->second.reply.apply(values[getter->second.property], reply)) {
        return PyvisaDialogue{std::nullopt, getter->second.delay};
    }
    return PyvisaDialogue{reply, getter->second.delay};
}

// Kept in property order, since getters and setters find their value by the property's index.
std::vector<PyValue> initial_values(const Component& component) {
    std::vector<PyValue> values;
    for (const Property& property : component.properties) {
        values.push_back(property.initial);
    }
    return values;
}

} // namespace

// Converts first, then compares, so the bounds and the valid values are tested against the typed
// value, and that is what the caller stores. Without checks the value passes through with its type
// unchanged.
std::optional<PyValue> checked_value(const std::optional<ValueChecks>& checks,
                                     const PyValue& value) {
    if (!checks) {
        return value;
    }
    std::optional<PyValue> typed = converted(checks->type, value);
    // Both bounds are inclusive: only a value below min or above max is refused.
    if (!typed || (checks->min && python_less(*typed, *checks->min)) ||
        (checks->max && python_less(*checks->max, *typed))) {
        return std::nullopt;
    }
    // An empty list of valid values allows every value within the bounds.
    if (!checks->valid.empty() &&
        std::none_of(checks->valid.begin(), checks->valid.end(),
                     [&](const PyValue& valid) { return python_equal(*typed, valid); })) {
        return std::nullopt;
    }
    return typed;
}

// The other members are built from model_, not from the parameter, which has been moved from;
// model_ must therefore be declared before them in the class. No channel is selected at first, and
// channel values are made when first needed.
PyvisaDevice::PyvisaDevice(DeviceModel model)
    : model_(std::move(model)), own_values_(initial_values(model_.own)),
      channel_values_(model_.channels.size()), selected_(model_.channels.size()),
      register_values_(model_.registers.size(), 0), queued_(model_.queues.size()) {}

Reply PyvisaDevice::respond(const std::string& message, StatusRegisters& status) {
    Reply replies;
    auto take = [&](const std::string& chunk) {
        for (const std::string& query : parts_of(chunk, model_.delimiter)) {
            // A query without a reply adds neither bytes nor delay. Each reply gets its own
            // terminator, and the delays add up over the message.
            if (Answer found = answer(query, status); found.reply) {
                replies.bytes += *found.reply + model_.reply_terminator;
                replies.delay += found.delay;
            }
        }
    };
    const std::string& terminator = model_.query_terminator;
    std::size_t start = 0;
    for (std::size_t end = 1; end <= message.size() && !terminator.empty(); ++end) {
        // The length test keeps a terminator from reaching back into bytes already taken. With
        // "\r\n", the message "A\r\nB" yields "A" when end is 3, start moves to 3, and "B" is left
        // for the step after the loop.
        if (end - start >= terminator.size() &&
            message.compare(end - terminator.size(), terminator.size(), terminator) == 0) {
            take(message.substr(start, end - terminator.size() - start));
            start = end;
        }
    }
    // Text after the last terminator is still run; with an empty terminator that is the whole
    // message as one chunk.
    if (start < message.size()) {
        take(message.substr(start));
    }
    return replies;
}

PyvisaDevice::Answer PyvisaDevice::answer(const std::string& query, StatusRegisters& status) {
    // The model goes first, so a common command it defines itself overrides the status's version.
    if (Answer found = match_device(query); found.matched) {
        return found;
    }
    // Nothing comes back, and nothing has been done, unless the whole query is status commands, so
    // falling through to the error leaves the status as it was.
    if (std::optional<Interpretation> own = interpret_status_commands(query, status)) {
        return {true, own->response, own->delay};
    }
    return {true, error_response()};
}

// Does more than give the text: it sets the error's bits in the register that holds them and adds
// a message to each queue that has one for it. Call it once per failed query, or the queues fill
// twice.
std::optional<std::string> PyvisaDevice::error_response() {
    const std::string error = "command_error";
    if (auto held = model_.register_of.find(error); held != model_.register_of.end()) {
        register_values_[held->second] |= model_.registers[held->second].bits.at(error);
    }
    for (std::size_t i = 0; i < model_.queues.size(); ++i) {
        if (auto message = model_.queues[i].messages.find(error);
            message != model_.queues[i].messages.end()) {
            queued_[i].push_back(message->second);
        }
    }
    return model_.command_error;
}

// The first match wins, in this order: dialogues and getters, registers, queues, the device's
// setters, then the channel groups.
PyvisaDevice::Answer PyvisaDevice::match_device(const std::string& query) {
    if (auto found = dialogue_or_getter(model_.own, own_values_, query)) {
        return {true, found->reply, found->delay};
    }
    // Of registers or queues read by one query, the last in the file answers it.
    for (std::size_t i = model_.registers.size(); i-- > 0;) {
        if (model_.registers[i].query == query) {
            std::string value = std::to_string(register_values_[i]);
            // Reading clears the register: one holding 36 answers "36", and then "0" until a bit
            // is set again.
            register_values_[i] = 0;
            return {true, value};
        }
    }
    for (std::size_t i = model_.queues.size(); i-- > 0;) {
        if (model_.queues[i].query == query) {
            std::vector<std::string>& queued = queued_[i];
            if (queued.empty()) {
                return {true, model_.queues[i].when_empty};
            }
            // Copied before the erase, which would invalidate a reference to it. Messages leave in
            // the order they came.
            std::string first = queued.front();
            queued.erase(queued.begin());
            return {true, first};
        }
    }
    if (Answer set = match_device_setters(query); set.matched) {
        return set;
    }
    // A match with no reply at all ends the search; only an empty string moves on to the next
    // group.
    for (std::size_t group = 0; group < model_.channels.size(); ++group) {
        // pyvisa-sim passes a channel's empty reply over, as it does no match.
        if (Answer found = match_channels(group, query);
            found.matched && (!found.reply || !found.reply->empty())) {
            return found;
        }
    }
    return {};
}

PyvisaDevice::Answer PyvisaDevice::match_device_setters(const std::string& query) {
    if (!is_utf8(query)) {
        return {};
    }
    for (const Setter& setter : model_.own.setters) {
        std::optional<SetterPattern::Match> match = setter.pattern.match(query);
        if (!match) {
            continue;
        }
        const Property& property = model_.own.properties[setter.property];
        // The converted value is stored, so a 5 sent to a property checked as real is kept as 5.0
        // and later formatted as a float. A refused value leaves the property alone.
        if (std::optional<PyValue> value = checked_value(property.checks, match->value)) {
            own_values_[setter.property] = *value;
            return {true, setter.reply, setter.delay};
        }
        // A failing value without an error reply falls through to the next setter.
        if (setter.error) {
            return {true, setter.error, setter.delay};
        }
    }
    return {};
}

// Creates a channel's values on first use. They follow the group's shared component, so the
// components in by_id must number their properties the same way. No id is a key of its own.
std::vector<PyValue>& PyvisaDevice::channel_values(std::size_t group,
                                                   const std::optional<std::string>& id) {
    auto& values = channel_values_[group];
    auto found = values.find(id);
    if (found == values.end()) {
        found = values.emplace(id, initial_values(model_.channels[group].component)).first;
    }
    return found->second;
}

PyvisaDevice::Answer PyvisaDevice::match_channels(std::size_t group, const std::string& query) {
    const Channels& channels = model_.channels[group];
    if (!channels.can_select) {
        // Here one of the device's own properties names the channel, and it must be set in the
        // model. It has to hold a text equal to one of the ids; otherwise the group does not match
        // and its setters are not tried.
        const auto* id = std::get_if<std::string>(&own_values_[*model_.selected_channel]);
        if (id == nullptr ||
            std::find(channels.ids.begin(), channels.ids.end(), *id) == channels.ids.end()) {
            return {};
        }
        selected_[group] = *id;
        if (auto found =
                dialogue_or_getter(channels.component, channel_values(group, *id), query)) {
            return {true, found->reply, found->delay};
        }
    } else {
        for (const std::string& id : channels.ids) {
            // Moves with the loop, so it rests on the channel that answered, or on the last id
            // when none did, as the setters below then find it.
            selected_[group] = id;
            if (auto found =
                    dialogue_or_getter(channels.by_id.at(id), channel_values(group, id), query)) {
                return {true, found->reply, found->delay};
            }
        }
    }
    return match_channel_setters(group, query);
}

PyvisaDevice::Answer PyvisaDevice::match_channel_setters(std::size_t group,
                                                         const std::string& query) {
    if (!is_utf8(query)) {
        return {};
    }
    const Component& component = model_.channels[group].component;
    for (const Setter& setter : component.setters) {
        std::optional<SetterPattern::Match> match = setter.pattern.match(query);
        if (!match) {
            continue;
        }
        // A channel named in the message is selected before the value is checked, so it stays
        // selected even if the value is refused.
        if (match->channel) {
            selected_[group] = match->channel;
        }
        // A channel's setter takes the text of the value, str() of what it read.
        const Property& property = component.properties[setter.property];
        // Without checks a 5 is therefore stored as the text "5"; a check of type integer turns it
        // back into a number.
        if (std::optional<PyValue> value =
                checked_value(property.checks, python_str(match->value))) {
            channel_values(group, selected_[group])[setter.property] = *value;
            return {true, setter.reply, setter.delay};
        }
        if (setter.error) {
            return {true, setter.error, setter.delay};
        }
        // Unlike the device's setters, the first pattern that matches settles the query: a refused
        // value without an error reply raises the command error here instead of trying the next
        // setter.
        return {true, error_response()};
    }
    return {};
}

} // namespace sim
