/*
 * Builds the list of bench runs. Each case starts from arranged(), a run in which nothing goes
 * wrong, and then changes what its group is about: a fault at one exchange, an identity reply, the
 * roles, or the operator's streams. The tables of exchanges, faults, replies and inputs drive the
 * loops, and all_cases() joins the groups in a fixed order. Nothing derives the expected roles and
 * word from the replies and input, so whoever changes one side of a case must change the other.
 */
#include "case.h"

#include <utility>

namespace {

// These strings and the tables below are built during static initialisation, so all_cases() must
// not be called from another file's static initialiser.
const std::string generator_model = "AKIP-3409-4";
const std::string oscilloscope_model = "AKIP-4131/1";

// One exchange of a run: whom it is with, and which of that instrument's exchanges.
struct Exchange {
    const char* name;
    // Role::none marks discovery, which addresses an instrument by its number before its role is
    // known.
    Role with;
    // Counted from 1 for each instrument separately: discovery is the first for both, the role
    // query the second, and the waveform command the generator's third.
    int ordinal;
};

// The discovery rows must stay in the order of the device numbers, because add_exchange_faults
// numbers them as it meets them.
const Exchange exchanges[] = {
    {"discovery of usbtmc0", Role::none, 1},
    {"discovery of usbtmc1", Role::none, 1},
    {"generator's role query", Role::generator, 2},
    {"oscilloscope's role query", Role::oscilloscope, 2},
    {"waveform command", Role::generator, 3},
};

const FaultKind query_faults[] = {
    FaultKind::refuse_write_open, FaultKind::refuse_read_open, FaultKind::unplug_write_open,
    FaultKind::unplug_read_open,  FaultKind::write_eio,        FaultKind::write_timeout,
    FaultKind::short_write,       FaultKind::no_reply,
};

// A command is written and not answered, so the faults of opening for reading and of a missing
// reply have no place here.
const FaultKind command_faults[] = {
    FaultKind::refuse_write_open, FaultKind::unplug_write_open, FaultKind::write_eio,
    FaultKind::write_timeout,     FaultKind::short_write,
};

// Swap and roles are set together: device_of() looks only at the roles, and they must match where
// the instruments sit. Without a swap the defaults of Case already put the generator first.
Case arranged(bool swap) {
    Case c;
    c.swap = swap;
    if (swap) {
        c.roles = {Role::oscilloscope, Role::generator};
    }
    return c;
}

std::string arrangement(bool swap) {
    return swap ? "generator on usbtmc1: " : "generator on usbtmc0: ";
}

// Expects the two roles to differ, so that an instrument that is not device 0 must be device 1.
// With a swap, roles[0] is the oscilloscope and the waveform command goes to device 1.
int device_of(const Case& c, const Exchange& exchange, int discovery_index) {
    if (exchange.with == Role::none) {
        return discovery_index;
    }
    return c.roles[0] == exchange.with ? 0 : 1;
}

// Adds 39 cases for one arrangement: four queries with eight faults each, one command with five,
// and each instrument absent once.
void add_exchange_faults(std::vector<Case>& cases, bool swap) {
    int discovery_index = 0;
    for (const Exchange& exchange : exchanges) {
        // Ordinal 3 stands for the command, so a further query with that ordinal would get the
        // wrong set of faults.
        bool is_command = exchange.ordinal == 3;
        int device = device_of(arranged(swap), exchange, discovery_index);
        if (exchange.with == Role::none) {
            // Advanced only after the device was worked out above, so the first discovery row gets
            // 0 and the second gets 1.
            ++discovery_index;
            Case c = arranged(swap);
            c.kind = kind_name(FaultKind::absent);
            c.shows = arrangement(swap) + "usbtmc" + std::to_string(device) + " absent";
            // Absence belongs to the instrument, not to one exchange, so it is added in the
            // discovery rows alone, which come once for each device.
            c.faults[device] = {FaultKind::absent, 1};
            cases.push_back(c);
        }
        std::vector<FaultKind> kinds(std::begin(query_faults), std::end(query_faults));
        if (is_command) {
            kinds.assign(std::begin(command_faults), std::end(command_faults));
        }
        for (FaultKind kind : kinds) {
            Case c = arranged(swap);
            c.kind = kind_name(kind);
            c.shows = arrangement(swap) + exchange.name + ": " + describe(kind);
            // The fault sits on the instrument and counts that instrument's own exchanges. With a
            // swap, a fault in the generator's role query becomes faults[1] with ordinal 2.
            c.faults[device] = {kind, exchange.ordinal};
            cases.push_back(c);
        }
    }
}

// `rest` brings its own leading comma and line end, so that a caller can vary both. For a model M
// the default gives the maker, then ",M,TS0001,1.0\n".
std::string identity(const std::string& model, const std::string& rest = ",TS0001,1.0\n") {
    return "Teststand Labs," + model + rest;
}

// "ABCDEF" becomes "ABCD", a NUL, then "EF". The NUL is made by count, since a literal "\0" would
// convert to an empty string. A model shorter than four characters makes substr throw.
std::string with_nul(const std::string& model) {
    return model.substr(0, 4) + std::string(1, '\0') + model.substr(4);
}

// Changes A to Z only, whatever the locale; digits and punctuation stay.
std::string lower(std::string model) {
    for (char& ch : model) {
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    return model;
}

const std::string mebibyte(std::size_t{1} << 20, 'x');

// A reply to "*IDN?" made from the model it should carry, and whether setwave
// should recognise the model in it.
struct ReplyCase {
    const char* shows;
    // A plain function pointer, so the lambdas in the table can capture nothing and use only the
    // model and this file's constants.
    std::string (*reply)(const std::string& model);
    bool recognized;
};

// The rows follow one rule: the second comma-separated field of the first line must equal the
// model byte for byte. With the model as last field before CRLF, that field ends in "\r" and no
// longer matches.
const ReplyCase reply_cases[] = {
    {"empty reply", [](const std::string&) { return std::string(); }, false},
    {"no newline", [](const std::string& m) { return identity(m, ",TS0001,1.0"); }, true},
    {"CRLF line end", [](const std::string& m) { return identity(m, ",TS0001,1.0\r\n"); }, true},
    {"model as last field, CRLF", [](const std::string& m) { return identity(m, "\r\n"); }, false},
    {"no comma at all", [](const std::string& m) { return "Teststand Labs " + m + "\n"; }, false},
    {"empty model field", [](const std::string&) { return identity("", ",TS0001,1.0\n"); }, false},
    {"NUL inside the model", [](const std::string& m) { return identity(with_nul(m)); }, false},
    {"NUL in the serial field",
     [](const std::string& m) {
         // The length keeps the part after the NUL, where a plain conversion would stop. The
         // literal is split because "\001" would be read as one octal escape; the pieces make 11
         // bytes.
         return identity(m, std::string(",TS\0"
                                        "01,1.0\n",
                                        11));
     },
     true},
    {"several lines, model on the first",
     [](const std::string& m) { return identity(m) + "second,line,here\n"; }, true},
    {"several lines, model on the second",
     [](const std::string& m) { return "first line\n" + identity(m); }, false},
    {"1 MiB without a newline after the model",
     [](const std::string& m) { return identity(m, ",TS0001," + mebibyte); }, true},
    {"newline past the first 4096 bytes",
     [](const std::string& m) { return identity(m, ",TS0001," + std::string(5000, 'x') + "\n"); },
     true},
    {"model past the first 4096 bytes",
     [](const std::string& m) { return std::string(5000, 'x') + identity(m); }, true},
    {"1 MiB without a newline or a comma", [](const std::string&) { return mebibyte; }, false},
    {"bytes that are not ASCII in the serial",
     [](const std::string& m) { return identity(m, ",TS\xff\xfe\x80,1.0\n"); }, true},
    {"a byte that is not ASCII in the model",
     [](const std::string& m) { return identity(m.substr(0, 4) + "\xe2\x80\x90" + m.substr(5)); },
     false},
    {"model in lower case", [](const std::string& m) { return identity(lower(m)); }, false},
    {"model with a leading space", [](const std::string& m) { return identity(" " + m); }, false},
    {"model with a trailing space", [](const std::string& m) { return identity(m + " "); }, false},
};

void add_replies(std::vector<Case>& cases) {
    for (const ReplyCase& reply : reply_cases) {
        for (int device = 0; device < 2; ++device) {
            Case c = arranged(false);
            // Without a swap device 0 is the generator, so each device is given a reply built from
            // its own model.
            const std::string& model = device == 0 ? generator_model : oscilloscope_model;
            c.kind = "reply";
            c.shows = "usbtmc" + std::to_string(device) + " replies: " + reply.shows;
            c.identities[device] = reply.reply(model);
            // Only the instrument with the altered reply loses its role; the other one keeps its
            // stock reply and its role.
            if (!reply.recognized) {
                c.roles[device] = Role::none;
            }
            cases.push_back(c);
        }
    }
}

void add_roles(std::vector<Case>& cases) {
    for (bool swap : {false, true}) {
        Case c = arranged(swap);
        c.kind = "roles";
        c.shows = arrangement(swap) + "clean run";
        cases.push_back(c);
    }
    for (Role role : {Role::generator, Role::oscilloscope}) {
        Case c = arranged(false);
        const std::string& model = role == Role::generator ? generator_model : oscilloscope_model;
        c.kind = "roles";
        c.shows = std::string("both instruments are ") +
                  (role == Role::generator ? "generators" : "oscilloscopes");
        // Both replies are replaced, because the stock ones would still name one instrument of
        // each role.
        c.identities = {identity(model), identity(model)};
        c.roles = {role, role};
        cases.push_back(c);
    }
}

struct InputCase {
    const char* shows;
    // No value means the stream is closed, while an empty string means it is open and ends at
    // once.
    std::optional<std::string> input;
    std::string word;
};

// The word is the first run of bytes that are not white space: "  SQUARE  RAMP\n" gives "SQUARE".
// NUL and bytes above 0x7f belong to it, so the NUL row passes lengths, 6 with the newline and 5
// without. The split before "abc" keeps the hex escape from swallowing those letters.
const InputCase input_cases[] = {
    {"standard input closed", std::nullopt, ""},
    {"standard input empty", std::string(), ""},
    {"only white space", std::string(" \t\n\v\f\r\n"), ""},
    {"leading white space, two words", std::string("  SQUARE  RAMP\n"), "SQUARE"},
    {"word ended by end of input", std::string("PULSE"), "PULSE"},
    {"binary bytes",
     std::string("\x01\x7f\xff\x80"
                 "abc\n"),
     "\x01\x7f\xff\x80"
     "abc"},
    {"NUL inside the word", std::string("SI\0NE\n", 6), std::string("SI\0NE", 5)},
    {"a word of 64 KiB", std::string(65536, 'W') + "\n", std::string(65536, 'W')},
};

// Input and word keep the defaults of Case, so a caller that changes only a stream still has a
// word for setwave to take.
Case operator_case(const std::string& shows) {
    Case c = arranged(false);
    c.kind = "operator";
    c.shows = shows;
    return c;
}

void add_streams(std::vector<Case>& cases) {
    Case closed_out = operator_case("standard output closed");
    closed_out.out = Output::closed;
    cases.push_back(closed_out);
    Case broken = operator_case("standard output a broken pipe");
    broken.out = Output::broken_pipe;
    cases.push_back(broken);
    Case closed_err = operator_case("standard error closed, usbtmc0 absent");
    closed_err.err_closed = true;
    closed_err.faults[0] = {FaultKind::absent, 1};
    cases.push_back(closed_err);
}

// With every standard stream closed, the first file setwave opens takes descriptor
// 0: no line of its own may reach an instrument through it.
void add_all_closed(std::vector<Case>& cases) {
    // The faults and replies are filled in below by index, so moving a row here means changing the
    // numbers there.
    std::pair<const char*, Case> variants[] = {
        {"", arranged(false)},
        {", usbtmc0 absent", arranged(false)},
        {", usbtmc1 refuses its first read", arranged(false)},
        {", waveform command fails with EIO", arranged(false)},
        {", both instruments are generators", arranged(false)},
    };
    variants[1].second.faults[0] = {FaultKind::absent, 1};
    variants[2].second.faults[1] = {FaultKind::refuse_read_open, 1};
    // The generator is device 0 in this arrangement, and its third exchange is the waveform
    // command.
    variants[3].second.faults[0] = {FaultKind::write_eio, 3};
    variants[4].second.identities = {identity(generator_model), identity(generator_model)};
    variants[4].second.roles = {Role::generator, Role::generator};
    // Bound by reference: the shared settings are written into each variant in place, then the
    // variant is copied into the list.
    for (auto& [suffix, c] : variants) {
        c.kind = "operator";
        c.shows = std::string("all three standard streams closed") + suffix;
        // Input and word go together: closed standard input yields no word, so the default "SINE"
        // must not remain as the expected one.
        c.input.reset();
        c.word.clear();
        c.out = Output::closed;
        c.err_closed = true;
        cases.push_back(c);
    }
}

void add_operator(std::vector<Case>& cases) {
    for (const InputCase& input : input_cases) {
        Case c = operator_case(input.shows);
        c.input = input.input;
        c.word = input.word;
        cases.push_back(c);
    }
    add_streams(cases);
    add_all_closed(cases);
}

} // namespace

// The exchange faults run for both arrangements. Of the other groups only the clean runs in
// add_roles() use the swapped one.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    add_exchange_faults(cases, false);
    add_exchange_faults(cases, true);
    add_replies(cases);
    add_roles(cases);
    add_operator(cases);
    return cases;
}
