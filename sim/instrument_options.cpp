/*
 * Applies options given as a name and a value to an instrument's configuration, and writes the
 * help that lists them. Each option is checked in full before the configuration is changed, so a
 * refused one leaves it as it was. Problems travel back as text: an empty string means success
 * from the functions that return a plain string, an empty optional from the others. The fault
 * lines of the help come from the same table that parse_fault reads.
 */
#include "instrument_options.h"

#include "bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace sim {

namespace {

// The file's bytes, or what went wrong reading them. A file that never ends, such
// as /dev/zero, is cut off at the bound instead of filling the memory.
std::string read_identity_file(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "cannot read identity file " + path + ": " + std::strerror(errno);
    }
    std::string content;
    char buffer[65536];
    ssize_t got = 0;
    // One read past the bound is enough to know the file is too large, so at most 16 MiB and 64
    // KiB are held. A file of exactly 16 MiB passes: the next read gives 0 and ends the loop.
    while (content.size() <= largest_identity_file &&
           (got = ::read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(got));
    }
    // Kept now, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    if (got < 0) {
        return "cannot read identity file " + path + ": " + std::strerror(error);
    }
    if (content.size() > largest_identity_file) {
        return "identity file " + path + " holds more than " +
               std::to_string(largest_identity_file) + " bytes";
    }
    bytes = std::move(content);
    return "";
}

// A query's reply, as QUERY=TEXT.
std::string apply_reply(InstrumentConfig& config, const std::string& value) {
    // The first '=' ends the query, so the reply may hold more of them: A?=B=1 sets the reply B=1
    // for A?. An empty reply is allowed, an empty query is not. Only the reply is unescaped.
    std::size_t equals = value.find('=');
    std::optional<std::string> reply =
        equals == std::string::npos ? std::nullopt : unescape(value.substr(equals + 1));
    std::string query = value.substr(0, equals == std::string::npos ? 0 : equals);
    if (query.empty() || !reply) {
        return "reply must be QUERY=TEXT: " + value;
    }
    if (std::optional<std::string> problem = add_reply(config, query, *reply)) {
        return *problem + ": " + value;
    }
    return "";
}

// The first line gets no indent, because the caller has already filled that space with a label;
// the lines after it do. The indent counts toward the width.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
    std::istringstream words(text);
    std::string out;
    std::string line;
    for (std::string word; words >> word;) {
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

std::optional<std::string> reply_header_problem(const std::string& query) {
    bool one_word = !query.empty() && query.back() == '?';
    for (char c : query) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
        // the space, as positive ones above 0x7f.
        one_word = one_word && c > ' ' && c < '\x7f';
    }
    if (!one_word) {
        return "a query's header is one word of printable ASCII ending in '?'";
    }
    if (same_header(query, identity_query)) {
        return "the reply to *IDN? is the identity";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> add_reply(InstrumentConfig& config, const std::string& query,
                                     std::string reply) {
    if (std::optional<std::string> problem = reply_header_problem(query)) {
        return problem;
    }
    // A header given again takes its new reply; in other letters it would seem another query,
    // which the instrument cannot tell from it.
    if (auto known = config.replies.find(query);
        known != config.replies.end() && known->first != query) {
        return "a reply to " + known->first +
               " is set already, and headers match without regard to case";
    }
    config.replies[query] = std::move(reply);
    return std::nullopt;
}

std::string apply_instrument_option(InstrumentConfig& config, const std::string& name,
                                    const std::string& value) {
    if (name == "identity") {
        std::optional<std::string> identity = unescape(value);
        if (!identity) {
            return "malformed escape in identity: " + value;
        }
        // A later identity or identity-file replaces an earlier one, whereas faults add up in the
        // order given.
        config.identity = *identity;
    } else if (name == "identity-file") {
        return read_identity_file(value, config.identity);
    } else if (name == "reply") {
        return apply_reply(config, value);
    } else if (name == "fault") {
        // The kind is only a starting value; parse_fault sets the whole fault when it succeeds.
        Fault fault{Fault::Kind::absent};
        if (std::optional<std::string> error = parse_fault(value, fault)) {
            return *error;
        }
        config.faults.push_back(fault);
    } else {
        return "unknown instrument option: " + name;
    }
    return "";
}

std::string instrument_options_help(const std::string& prefix, const std::string& suffix,
                                    Transport transport) {
    // The suffix goes between the name and its value: prefix -- and suffix 2 give --identity2
    // TEXT.
    const std::pair<std::string, const char*> options[] = {
        {"identity" + suffix + " TEXT",
         "reply to *IDN?; escapes \\n \\r \\t \\e \\0 \\\\ \\\" \\xHH"},
        {"identity-file" + suffix + " FILE", "reply to *IDN?, the file's raw bytes"},
        {"reply" + suffix + " QUERY=TEXT", "reply to another query, by its header"},
        {"fault" + suffix + " FAULT", "a fault, repeatable; N in @N is 1 when left out:"},
    };
    std::ostringstream help;
    for (const auto& [option, meaning] : options) {
        help << "  " << std::left << std::setw(22) << prefix + option << meaning << "\n";
    }
    for (const FaultKindInfo& kind : fault_kinds()) {
        if ((kind.transports & transport) != 0) {
            // Six spaces and a column of 20 make the 26 that wrapped indents by, so change them
            // together. setw pads but does not cut; the longest syntaxes, such as
            // short-write=B[@N], have 17 characters.
            help << "      " << std::left << std::setw(20) << kind.syntax
                 << wrapped(kind.help, 26, 79);
        }
    }
    return help.str();
}

} // namespace sim
