#include "instrument_options.h"

#include "bytes.h"

#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

namespace sim {

namespace {

bool parse_count(const std::string& text, unsigned long& count) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return false;
    }
    count = std::stoul(text);
    return true;
}

std::string parse_fault(InstrumentConfig& config, const std::string& fault_text) {
    if (fault_text == "absent") {
        config.present = false;
        return "";
    }
    std::string head = fault_text.substr(0, fault_text.find('@'));
    Fault fault{Fault::Kind::refuse_open};
    if (std::size_t at = fault_text.find('@'); at != std::string::npos) {
        unsigned long from = 0;
        if (!parse_count(fault_text.substr(at + 1), from) || from == 0) {
            return "the count after '@' must be a whole number from 1: " + fault_text;
        }
        fault.from = static_cast<unsigned>(from);
    } else if (head == "unplug") {
        return "unplug needs the open it happens at, as unplug@N";
    }
    std::string name = head.substr(0, head.find('='));
    if (name == "short-write") {
        unsigned long bytes = 0;
        if (head.size() == name.size() || !parse_count(head.substr(name.size() + 1), bytes)) {
            return "short-write needs the bytes it takes, as short-write=N: " + fault_text;
        }
        fault.kind = Fault::Kind::short_write;
        fault.bytes = bytes;
    } else if (head != name) {
        return "only short-write takes '=': " + fault_text;
    } else if (name == "refuse-open") {
        fault.kind = Fault::Kind::refuse_open;
    } else if (name == "unplug") {
        fault.kind = Fault::Kind::unplug;
    } else if (name == "write-eio") {
        fault.kind = Fault::Kind::write_error;
    } else if (name == "write-timeout") {
        fault.kind = Fault::Kind::write_timeout;
    } else if (name == "no-reply") {
        fault.kind = Fault::Kind::no_reply;
    } else {
        return "unknown fault: " + fault_text;
    }
    config.faults.push_back(fault);
    return "";
}

} // namespace

std::string apply_instrument_option(InstrumentConfig& config, const std::string& name,
                                    const std::string& value) {
    if (name == "identity") {
        std::optional<std::string> identity = unescape(value);
        if (!identity) {
            return "malformed escape in identity: " + value;
        }
        config.identity = *identity;
    } else if (name == "identity-file") {
        std::ifstream file(value, std::ios::binary);
        if (!file) {
            return "cannot read identity file: " + value;
        }
        config.identity.assign(std::istreambuf_iterator<char>(file), {});
    } else if (name == "reply") {
        std::size_t equals = value.find('=');
        std::optional<std::string> reply =
            equals == std::string::npos ? std::nullopt : unescape(value.substr(equals + 1));
        if (equals == 0 || !reply) {
            return "reply must be QUERY=TEXT: " + value;
        }
        config.replies[value.substr(0, equals)] = *reply;
    } else if (name == "fault") {
        return parse_fault(config, value);
    } else {
        return "unknown instrument option: " + name;
    }
    return "";
}

std::string instrument_options_help(const std::string& prefix, const std::string& suffix) {
    const std::pair<std::string, const char*> options[] = {
        {"identity" + suffix + " TEXT", "reply to *IDN?; escapes \\n \\r \\t \\0 \\\\ \\\" \\xHH"},
        {"identity-file" + suffix + " FILE", "reply to *IDN?, the file's raw bytes"},
        {"reply" + suffix + " QUERY=TEXT", "reply to another query, by its header"},
        {"fault" + suffix + " FAULT", "a fault, repeatable:"},
    };
    std::ostringstream help;
    for (const auto& [option, meaning] : options) {
        help << "  " << std::left << std::setw(22) << prefix + option << meaning << "\n";
    }
    help << "      absent              no device file at all\n"
         << "      refuse-open[@N]     open fails with EACCES from the Nth open on\n"
         << "      unplug@N            unplugged at the Nth open: that open and later ones\n"
         << "                          fail with ENOENT, open descriptors get ENODEV\n"
         << "      write-eio[@N]       the Nth and later writes fail with EIO at once\n"
         << "      write-timeout[@N]   ... fail with ETIMEDOUT after the read timeout\n"
         << "      short-write=B[@N]   ... take only their first B bytes\n"
         << "      no-reply[@N]        the Nth and later queries get no reply\n";
    return help.str();
}

} // namespace sim
