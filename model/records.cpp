/*
 * Turns records of events into lines of JSON and back, one object to a line. For reading,
 * parse_records cuts the text into lines, object_of parses each one, and record_of takes the
 * members its event allows from a Members and then refuses whatever is left. For writing,
 * record_line puts out the same members and leaves out those at their resting values, which
 * reading restores. Both directions share the name tables, and a refusal is a std::runtime_error
 * that gains its line number in parse_records.
 */
#include "records.h"

#include "json_bytes.h"

#include <cstring>
#include <set>
#include <stdexcept>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;
using Event = Record::Event;

// Read in both directions, by event_name and event_of. An event without an entry would be written
// with an empty name and refused when read back.
const std::pair<Event, const char*> event_names[] = {
    {Event::open, "open"},       {Event::close, "close"},
    {Event::message, "message"}, {Event::write_failed, "write-failed"},
    {Event::read, "read"},       {Event::unplug, "unplug"},
};

// The answers a record names; a piece is given by its bytes.
const std::pair<Record::Answer, const char*> answer_names[] = {
    {Record::Answer::nothing_pending, "nothing-pending"},
    {Record::Answer::halt, "halt"},
};

// The values access_of tries. One missing here is refused on reading even if access_name has a
// name for it.
const Access accesses[] = {Access::read_only, Access::write_only, Access::read_write};

const char* event_name(Event event) {
    for (const auto& [known, name] : event_names) {
        if (known == event) {
            return name;
        }
    }
    return "";
}

// Being noreturn, it can end a function that must return a value, as in access_of and event_of.
[[noreturn]] void refuse(const std::string& why) {
    throw std::runtime_error(why);
}

// The types of the values records hold, as a reader of an error would name them.
const char* kind_of(Json::value_t type) {
    // A type newly asked of Members::checked needs a case here, or its message ends after "must
    // be".
    switch (type) {
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "true or false";
    case Json::value_t::number_unsigned:
        return "a whole number";
    default:
        return "";
    }
}

// The members of one record, each taken once; what is left over is unknown.
class Members {
  public:
    explicit Members(Json object) : object_(std::move(object)) {}

    // Marks the member as taken before its type is looked at. The pointer leads into object_, so
    // it is good only while this Members lives.
    const Json* take(const char* name) {
        auto found = object_.find(name);
        if (found == object_.end()) {
            return nullptr;
        }
        taken_.insert(name);
        return &found.value();
    }

    const Json& required(const char* name, Json::value_t type) {
        const Json* value = take(name);
        if (value == nullptr) {
            refuse(std::string("no \"") + name + "\"");
        }
        return checked(name, *value, type);
    }

    const Json* optional(const char* name, Json::value_t type) {
        const Json* value = take(name);
        return value == nullptr ? nullptr : &checked(name, *value, type);
    }

    // Types must match exactly, with no conversion. The parser makes 5 unsigned, -5 signed and 5.0
    // floating, so where a whole number is asked for only the first passes.
    static const Json& checked(const char* name, const Json& value, Json::value_t type) {
        if (value.type() != type) {
            refuse(std::string("\"") + name + "\" must be " + kind_of(type));
        }
        return value;
    }

    // Must come after the last take, since a member not yet taken counts as unknown. This is also
    // what refuses a member that belongs to another event, such as "late" on a close.
    void check_all_taken() const {
        for (const auto& member : object_.items()) {
            if (taken_.count(member.key()) == 0) {
                refuse("unknown member \"" + member.key() + "\"");
            }
        }
    }

  private:
    const Json object_;
    std::set<std::string> taken_;
};

std::string bytes_of(Members& members) {
    // Both names are taken, so neither is later called unknown, and bytes_in gets whichever were
    // given, be it none or both.
    Json held = Json::object();
    for (const char* name : {"text", "base64"}) {
        if (const Json* value = members.take(name)) {
            held[name] = *value;
        }
    }
    return bytes_in(held);
}

std::string access_of(Members& members) {
    std::string access = members.required("access", Json::value_t::string).get<std::string>();
    for (Access known : accesses) {
        if (access == access_name(known)) {
            return access;
        }
    }
    refuse("unknown access \"" + access + "\"");
}

// Every name glibc gives an error number. Linux's error numbers are all below
// 4096, which it keeps apart from the values calls return.
const std::set<std::string>& error_names() {
    // Built once, on the first call. Numbers without a name give null and are passed over.
    static const std::set<std::string> names = [] {
        std::set<std::string> named;
        for (int error = 1; error < 4096; ++error) {
            if (const char* name = strerrorname_np(error)) {
                named.insert(name);
            }
        }
        return named;
    }();
    return names;
}

std::string known_error(const std::string& error) {
    if (error_names().count(error) == 0) {
        refuse("unknown error \"" + error + "\"");
    }
    return error;
}

std::string error_of(Members& members) {
    return known_error(members.required("error", Json::value_t::string).get<std::string>());
}

// How many bytes a short write offered: more than it took.
std::size_t offered_of(Members& members, const std::string& taken) {
    const Json* offered = members.take("offered");
    if (offered == nullptr) {
        // Zero stands for a member not given. A given count can't be zero, as it must exceed a
        // size that is at least zero.
        return 0;
    }
    auto count =
        Members::checked("offered", *offered, Json::value_t::number_unsigned).get<std::size_t>();
    // With 3 bytes taken, 3 is refused and 4 is the least accepted.
    if (count <= taken.size()) {
        refuse("\"offered\" must be more than the " + std::to_string(taken.size()) +
               " bytes taken");
    }
    return count;
}

Event event_of(Members& members) {
    std::string name = members.required("event", Json::value_t::string).get<std::string>();
    for (const auto& [event, known] : event_names) {
        if (name == known) {
            return event;
        }
    }
    refuse("unknown event \"" + name + "\"");
}

Record::Answer answer_of(const std::string& name) {
    for (const auto& [answer, known] : answer_names) {
        if (name == known) {
            return answer;
        }
    }
    refuse("unknown answer \"" + name + "\"");
}

// A missing flag reads as false, and an explicit false is accepted too.
bool flag_of(Members& members, const char* name) {
    const Json* flag = members.optional(name, Json::value_t::boolean);
    return flag != nullptr && flag->get<bool>();
}

// The instrument's side of a read, then the call's, where it is known.
void read_of(Members& members, Record& record) {
    // An answer and a piece exclude each other. With "answer" given, the bytes, "late" and the
    // flags are never taken, so check_all_taken refuses them.
    if (const Json* answer = members.optional("answer", Json::value_t::string)) {
        record.answer = answer_of(answer->get<std::string>());
    } else {
        record.bytes = bytes_of(members);
        const Json* late = members.optional("late", Json::value_t::number_unsigned);
        record.late = late == nullptr ? 0 : late->get<std::size_t>();
        record.wrong_tag = flag_of(members, "wrong-tag");
        record.unplugged = flag_of(members, "unplugged");
    }
    if (const Json* returned = members.optional("returned", Json::value_t::number_unsigned)) {
        record.returned = returned->get<std::size_t>();
    }
    if (const Json* error = members.optional("error", Json::value_t::string)) {
        record.error = known_error(error->get<std::string>());
    }
    // Tests whether a count was given, not its value, so "returned" of 0 beside an error is
    // refused as well.
    if (record.returned && !record.error.empty()) {
        refuse("a read returns bytes or fails, not both");
    }
}

Record record_of(Members members) {
    Record record{event_of(members)};
    switch (record.event) {
    case Event::open:
        record.access = access_of(members);
        record.truncate = members.required("truncate", Json::value_t::boolean).get<bool>();
        break;
    case Event::message:
        record.bytes = bytes_of(members);
        // Needs the bytes already read, as the count is held against their size.
        record.offered = offered_of(members, record.bytes);
        break;
    case Event::write_failed:
        record.error = error_of(members);
        record.bytes = bytes_of(members);
        break;
    case Event::read:
        read_of(members, record);
        break;
    case Event::close:
    case Event::unplug:
        break;
    }
    members.check_all_taken();
    return record;
}

// One line as a JSON object; a member given twice is refused, where the parser
// would keep the last.
Json object_of(const std::string& line) {
    std::set<std::string> keys;
    bool repeated = false;
    auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 is the outermost object, so keys inside nested values are not compared. For
        // {"late":1,"late":2} the second insert fails and sets the flag, which then stays set.
        if (depth == 1 && event == Json::parse_event_t::key) {
            repeated = repeated || !keys.insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    // The false turns off the parser's exceptions. Bad text, an empty line included, comes back as
    // a discarded value and is refused below.
    Json object = Json::parse(line, note_keys, false);
    if (!object.is_object()) {
        refuse(object.is_discarded() ? "not JSON" : "not a JSON object");
    }
    if (repeated) {
        refuse("a member given twice");
    }
    return object;
}

// The counterpart of read_of: a member added to one needs adding to the other. A late of 0 and
// false flags are left out.
void put_read(Json& object, const Record& record) {
    if (record.answer == Record::Answer::piece) {
        put_bytes(object, record.bytes);
        if (record.late != 0) {
            object["late"] = record.late;
        }
        for (auto [flag, name] :
             {std::pair{record.wrong_tag, "wrong-tag"}, std::pair{record.unplugged, "unplugged"}}) {
            if (flag) {
                object[name] = true;
            }
        }
    } else {
        for (const auto& [answer, name] : answer_names) {
            if (answer == record.answer) {
                object["answer"] = name;
            }
        }
    }
    // Written whenever it is set, so a read that returned 0 bytes stays distinct from one whose
    // result is unknown.
    if (record.returned) {
        object["returned"] = *record.returned;
    }
    if (!record.error.empty()) {
        object["error"] = record.error;
    }
}

} // namespace

// A field left out here would let differing records pass as equal. An unset returned equals only
// another unset one, not 0.
bool operator==(const Record& a, const Record& b) {
    return a.event == b.event && a.access == b.access && a.truncate == b.truncate &&
           a.bytes == b.bytes && a.offered == b.offered && a.error == b.error &&
           a.answer == b.answer && a.late == b.late && a.wrong_tag == b.wrong_tag &&
           a.unplugged == b.unplugged && a.returned == b.returned;
}

const char* access_name(Access access) {
    switch (access) {
    case Access::read_only:
        return "read-only";
    case Access::write_only:
        return "write-only";
    case Access::read_write:
        return "read-write";
    }
    return "";
}

std::string error_name(int error) {
    // Null for a number without a name, which then becomes its decimal digits.
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

std::string record_line(const Record& record) {
    Json object;
    object["event"] = event_name(record.event);
    switch (record.event) {
    case Event::open:
        object["access"] = record.access;
        object["truncate"] = record.truncate;
        break;
    case Event::message:
        put_bytes(object, record.bytes);
        if (record.offered != 0) {
            object["offered"] = record.offered;
        }
        break;
    case Event::write_failed:
        object["error"] = record.error;
        put_bytes(object, record.bytes);
        break;
    case Event::read:
        put_read(object, record);
        break;
    case Event::close:
    case Event::unplug:
        break;
    }
    // Without an indent, dump keeps to one line and escapes newlines inside strings, so the
    // newline added here is the only one and parse_records can split on it.
    return object.dump() + '\n';
}

// All or nothing: the first line refused ends the reading, and the records before it are lost with
// the exception.
std::vector<Record> parse_records(const std::string& text) {
    std::vector<Record> records;
    std::size_t number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        // At the last line without a newline, end is npos and the length is huge, which substr
        // cuts down to the rest of the text.
        std::string line = text.substr(at, end - at);
        // A newline at the very end starts no further line: in 4 characters holding "a", newline,
        // "b", newline, at goes 0, 2, 4 and the loop stops after two lines.
        at = end == std::string::npos ? text.size() : end + 1;
        try {
            records.push_back(record_of(Members(object_of(line))));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("line " + std::to_string(number) + ": " + e.what());
        }
    }
    return records;
}

// In the order recorded. A short write gives only the bytes it took, and failed writes are left
// out.
std::vector<std::string> messages_of(const std::vector<Record>& records) {
    std::vector<std::string> messages;
    for (const Record& record : records) {
        if (record.event == Event::message) {
            messages.push_back(record.bytes);
        }
    }
    return messages;
}

unsigned reads_with_nothing_pending(const std::vector<Record>& records) {
    return static_cast<unsigned>(
        std::count_if(records.begin(), records.end(), [](const Record& record) {
            return record.event == Event::read && record.answer == Record::Answer::nothing_pending;
        }));
}

} // namespace sim
