/*
 * Builds the command-line options that fill in each instance's InstrumentConfig, and the help text
 * for faults. A handler gets an instance number and a value, changes the config the caller's
 * callback returns for that number, and reports a problem as text, with nullopt for success.
 * Handlers other than the device option's are wrapped so that a description file and any other
 * wrapped option for the same instance refuse each other. The device name is stored in state
 * shared with the description handler, which reads it while loading the file, and with a final
 * check that finds names no pyvisa-sim file took.
 */
#include "instrument_options.h"

#include "base_yaml.h"
#include "bytes.h"
#include "description.h"
#include "file_bytes.h"
#include "pyvisa_file.h"
#include "yaml_checked.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim {

namespace {

// The identity from a file's bytes, or what went wrong reading them.
std::optional<std::string> apply_identity_file(InstrumentConfig& config, const std::string& path) {
    FileBytes file = read_file_bytes(path, largest_identity_file);
    if (file.error != 0) {
        return "cannot read identity file " + path + ": " + std::strerror(file.error);
    }
    // A file over the limit is refused, not cut to fit, and the old identity stays.
    if (file.too_large) {
        return "identity file " + path + " holds more than " +
               std::to_string(largest_identity_file) + " bytes";
    }
    // The bytes go in unchanged: no escapes are decoded, and a final newline in the file becomes
    // part of the reply.
    config.identity = std::move(file.bytes);
    return std::nullopt;
}

// Returns why the header cannot be given a reply, or nullopt when it can.
std::optional<std::string> reply_header_problem(const std::string& query) {
    // The emptiness test comes first because back() on an empty string is undefined; an empty
    // query ends up refused.
    bool one_word = !query.empty() && query.back() == '?';
    for (char c : query) {
        // Spaces, control characters, DEL and bytes above it all fail, whether char is signed or
        // not, so "VOLT 1?" is refused for its space.
        one_word = one_word && c > ' ' && c < '\x7f';
    }
    if (!one_word) {
        return "a query's header is one word of printable ASCII ending in '?'";
    }
    // The match ignores case, so "*idn?" is refused too. The interpreter looks in the replies
    // before its built-in commands, so such an entry would hide the identity.
    if (same_header(query, identity_query)) {
        return "the reply to *IDN? is the identity";
    }
    return std::nullopt;
}

// A query's reply, as QUERY=TEXT.
std::optional<std::string> apply_reply(InstrumentConfig& config, const std::string& value) {
    // The split is at the first '=', so the text may hold more of them: "CURR?=A=1" gives the
    // query "CURR?" and the text "A=1". Without any '=' the query comes out empty, and the return
    // below keeps npos from reaching the second substr.
    std::size_t equals = value.find('=');
    std::string query = value.substr(0, equals == std::string::npos ? 0 : equals);
    if (query.empty()) {
        return "reply must be QUERY=TEXT: " + value;
    }
    // Only the text after the '=' is unescaped; the header is taken literally.
    std::optional<std::string> reply = unescape(value.substr(equals + 1));
    if (!reply) {
        return "malformed escape in reply: " + value;
    }
    if (std::optional<std::string> problem = add_reply(config, query, *reply)) {
        return *problem + ": " + value;
    }
    return std::nullopt;
}

std::optional<std::string> apply_identity(InstrumentConfig& config, const std::string& value) {
    std::optional<std::string> identity = unescape(value);
    if (!identity) {
        return "malformed escape in identity: " + value;
    }
    config.identity = *identity;
    return std::nullopt;
}

// The fault's transports are a bit mask, tested against the bit of the transport in use. Both
// --fault values and faults from a native description go through here.
std::optional<std::string> transport_problem(const Fault& fault, Transport transport) {
    if ((info(fault.kind).transports & transport) == 0) {
        return std::string("a ") + (transport == usb_transport ? "USB" : "FUSE") +
               " instrument cannot show the fault " + fault_text(fault);
    }
    return std::nullopt;
}

// Each successful call appends a fault, so repeated options add up. One that fails to parse, or
// that the transport cannot show, leaves the config unchanged.
std::optional<std::string> apply_fault(InstrumentConfig& config, Transport transport,
                                       const std::string& value) {
    Fault fault{Fault::Kind::absent};
    if (std::optional<std::string> error = parse_fault(value, fault)) {
        return error;
    }
    if (std::optional<std::string> problem = transport_problem(fault, transport)) {
        return problem;
    }
    config.faults.push_back(fault);
    return std::nullopt;
}

// The device each instance's pyvisa-sim file serves, as --deviceN names it, and
// whether a pyvisa-sim file took it.
struct DeviceChoices {
    // Every instance starts with no name and not taken.
    explicit DeviceChoices(unsigned instances) : names(instances), taken(instances) {}
    std::vector<std::optional<std::string>> names;
    std::vector<bool> taken;
};

const std::string device_option = "device";

// The instrument a pyvisa-sim file describes: its warnings go to standard error.
std::optional<std::string> apply_pyvisa_file(InstrumentConfig& config, const std::string& path,
                                             const BaseDocument& document,
                                             const std::string& device) {
    PyvisaInstrument pyvisa;
    try {
        pyvisa = load_pyvisa_instrument(path, document, device);
    } catch (const YamlError& error) {
        return error.what();
    }
    // The warnings are printed before pyvisa is moved from below, while its list is still intact.
    for (const std::string& warning : pyvisa.warnings) {
        std::fprintf(stderr, "%s: warning: %s\n", program_invocation_short_name, warning.c_str());
    }
    // The whole config is replaced, so nothing set in it before survives. A load error returns
    // earlier and leaves it as it was.
    config = pyvisa_config(std::move(pyvisa), path, device);
    return std::nullopt;
}

// The file is first read as plain YAML to tell which kind it is; a pyvisa-sim file goes to its own
// loader, and anything else, including a file that failed to parse, to the native one.
std::optional<std::string> apply_description(InstrumentConfig& config, Transport transport,
                                             const std::string& path, DeviceChoices& choices,
                                             unsigned n, const std::string& device_spelled) {
    // A file libyaml cannot read is left to the native reader, which says why.
    std::optional<BaseDocument> document;
    try {
        document = load_base_yaml_file(path);
    } catch (const YamlError&) {
    }
    if (document && is_pyvisa_file(*document)) {
        // The final check reads this flag to tell that a device name given for this instance was
        // used.
        choices.taken[n] = true;
        return apply_pyvisa_file(config, path, *document, choices.names[n].value_or(""));
    }
    // This catches a name stored before the description was applied; one that comes later is
    // caught by the final check, since the instance is never marked as taken.
    if (choices.names[n]) {
        return device_spelled + " goes with a pyvisa-sim file, and " + path +
               " is a native description";
    }
    // The current config is passed as the starting point, but the result is built apart from it,
    // so a bad file or an unsuitable fault leaves the config untouched.
    InstrumentConfig described;
    try {
        described = load_description(path, config);
    } catch (const YamlError& error) {
        return error.what();
    }
    // Faults from a description do not pass through apply_fault, so the transport is tested here
    // as well.
    for (const Fault& fault : described.faults) {
        if (std::optional<std::string> problem = transport_problem(fault, transport)) {
            return path + ": " + *problem;
        }
    }
    config = std::move(described);
    return std::nullopt;
}

const std::string description_option = "instrument";

// The options given so far for each instrument. A description sets up the whole
// instrument, so it goes with no other option for the same one.
class GivenOptions {
  public:
    // Each instance has its own entry, so a description for one does not clash with options for
    // another.
    explicit GivenOptions(unsigned instances) : given_(instances) {}

    // Notes an option given for instance n, spelled as given, or says what it
    // cannot go with.
    std::optional<std::string> note(unsigned n, const std::string& option, bool describes) {
        Given& given = given_[n];
        // An earlier description clashes with whatever follows it. A new description clashes with
        // an option of another kind given before it. In the remaining case the empty description
        // is picked, which means no clash: after an identity, a fault is accepted but a
        // description is refused.
        const std::string& clash = !given.description.empty() ? given.description
                                   : describes                ? given.other
                                                              : given.description;
        const char* why = ": a description sets up the whole instrument";
        // Only a second description can get here with equal spelling, because other options are
        // compared with the description alone. They may therefore repeat, as replies and faults
        // need to.
        if (clash == option) {
            return option + " is given twice" + why;
        }
        if (!clash.empty()) {
            return clash + " and " + option + " cannot go together" + why;
        }
        (describes ? given.description : given.other) = option;
        return std::nullopt;
    }

  private:
    struct Given {
        std::string description; // the description option, if given
        std::string other;       // the first other option given
    };
    std::vector<Given> given_;
};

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
        // The lookup ignores case but yields the stored spelling: after "VOLT?", a reply to
        // "volt?" ends here, while "VOLT?" again goes on and overwrites.
        return "a reply to " + known->first +
               " is set already, and headers match without regard to case";
    }
    config.replies[query] = std::move(reply);
    return std::nullopt;
}

OptionGroup instrument_option_group(std::string heading, unsigned instances, Transport transport,
                                    std::function<InstrumentConfig&(unsigned)> instrument) {
    // Held by shared_ptr because the handlers and the check returned from here outlive this call
    // and must see the same object.
    auto choices = std::make_shared<DeviceChoices>(instances);
    using Apply = std::optional<std::string> (*)(InstrumentConfig&, const std::string&);
    // Adapts a function of config and value to a handler. The config is looked up each time the
    // handler runs, not when the table is built.
    auto setting = [instrument](Apply apply) {
        return [instrument, apply](unsigned n, const std::string& value) {
            return apply(instrument(n), value);
        };
    };
    // The size limits in the help are shifted from bytes to MiB, so 16 << 20 prints as 16 and the
    // text follows the constant.
    std::vector<Option> options = {
        {"identity", "TEXT",
         "reply to *IDN? with TEXT, which may hold the escapes \\n \\r \\t \\e \\0 \\\\ \\\" "
         "and \\xHH",
         setting(apply_identity), instances},
        {"identity-file", "FILE",
         "reply to *IDN? with the bytes of FILE, at most " +
             std::to_string(largest_identity_file >> 20) + " MiB",
         [instrument, instances](unsigned n, const std::string& value) {
             if (auto missing = missing_file_name(spelled("identity-file", instances, n), value)) {
                 return missing;
             }
             return apply_identity_file(instrument(n), value);
         },
         instances},
        {"reply", "QUERY=TEXT",
         "reply to another query, named by its header, with TEXT, in the same escapes",
         setting(apply_reply), instances},
        {"fault", "FAULT",
         "make the instrument fail as FAULT says, one of the faults below; repeatable. N in @N "
         "is the operation of the fault's kind (open, write or query) it happens from, 1 when "
         "left out",
         [instrument, transport](unsigned n, const std::string& value) {
             // This needs its own lambda because the function type that setting takes has no room
             // for the transport.
             return apply_fault(instrument(n), transport, value);
         },
         instances},
        {description_option, "FILE",
         "set up the instrument from the YAML description in FILE, of at most " +
             std::to_string(largest_yaml_file >> 20) +
             " MiB (keys identity or model, replies, faults), starting from its stock "
             "identity, or from the pyvisa-sim device file FILE (keys spec and devices); no "
             "other option may set up the same instrument",
         [instrument, transport, choices,
          instances](unsigned n, const std::string& value) -> std::optional<std::string> {
             if (auto missing =
                     missing_file_name(spelled(description_option, instances, n), value)) {
                 return missing;
             }
             return apply_description(instrument(n), transport, value, *choices, n,
                                      spelled(device_option, instances, n));
         },
         instances},
    };
    auto given = std::make_shared<GivenOptions>(instances);
    for (Option& option : options) {
        // The old handler is copied into the new lambda before the assignment replaces it. The
        // clash test runs first, so a refused option never reaches the config.
        option.apply = [given, name = option.name, instances,
                        apply = option.apply](unsigned n, const std::string& value) {
            if (std::optional<std::string> clash =
                    given->note(n, spelled(name, instances, n), name == description_option)) {
                return clash;
            }
            return apply(n, value);
        };
    }
    // Added after the loop, so it skips the clash test: it has to go together with a description.
    // It therefore checks for repeats itself.
    options.push_back(
        {device_option, "NAME",
         "the instrument of the pyvisa-sim file given as --instrument: NAME is a resource "
         "under its resources, compared as pyvisa compares resource names (GPIB::1::INSTR is "
         "GPIB0::1::0::INSTR), or a device under its devices; required where the file holds "
         "more than one",
         [choices, instances](unsigned n, const std::string& value) -> std::optional<std::string> {
             if (choices->names[n]) {
                 return spelled(device_option, instances, n) + " is given twice";
             }
             // The name is only stored here. The description handler reads it when it runs, so it
             // must be in place by then to choose the device.
             choices->names[n] = value;
             return std::nullopt;
         },
         instances, /*at_once=*/true});
    // Meant to run once all options are applied, since before that a description may still come to
    // take the name.
    auto check = [choices, instances]() -> std::optional<std::string> {
        for (unsigned n = 0; n < instances; ++n) {
            if (choices->names[n] && !choices->taken[n]) {
                return spelled(device_option, instances, n) + " goes with a pyvisa-sim file as " +
                       spelled(description_option, instances, n);
            }
        }
        return std::nullopt;
    };
    return {std::move(heading), std::move(options), check};
}

std::vector<Option> instrument_options(unsigned instances, Transport transport,
                                       std::function<InstrumentConfig&(unsigned)> instrument) {
    // Only the options are passed on; the check for unused device names stays with the group form.
    return instrument_option_group("", instances, transport, std::move(instrument)).options;
}

std::string faults_help(Transport transport) {
    std::string help = "Faults:\n";
    for (const FaultKindInfo& kind : fault_kinds()) {
        // The same mask test as in transport_problem, so the help leaves out faults that --fault
        // would refuse for this transport.
        if ((kind.transports & transport) != 0) {
            help += help_item(kind.syntax, kind.help);
        }
    }
    return help;
}

} // namespace sim
