/*
 * Puts a getopt_long failure into words by working back from the option table and the command
 * line, since getopt_long returns '?' for several different mistakes.
 */
#include "option_problem.h"

#include <cstring>

namespace sim {

namespace {

const option* option_with_code(const option* options, int code) {
    for (const option* o = options; o->name != nullptr; ++o) {
        // An entry with a flag does not return its val, so it is passed over.
        if (o->val == code && o->flag == nullptr) {
            return o;
        }
    }
    return nullptr;
}

// How many long options a name given on the command line abbreviates.
int options_abbreviated(const option* options, const std::string& name) {
    int count = 0;
    for (const option* o = options; o->name != nullptr; ++o) {
        count += std::strncmp(o->name, name.c_str(), name.size()) == 0 ? 1 : 0;
    }
    return count;
}

} // namespace

std::string option_problem(int result, const option* options, char* const* argv) {
    // Zero means an unknown or ambiguous long name, and must not be looked up as a code.
    const option* known = optopt == 0 ? nullptr : option_with_code(options, optopt);
    if (known != nullptr) {
        return std::string("option --") + known->name +
               (result == ':' ? " needs a value" : " takes no value");
    }
    if (optopt != 0) {
        return std::string("unknown option: -") + static_cast<char>(optopt);
    }
    // optind has already moved past the refused word.
    std::string given = argv[optind - 1];
    std::string name = given.substr(0, given.find('='));
    // With --identity and --identity-file in the table, --iden fits both and is ambiguous.
    if (options_abbreviated(options, name.substr(2)) > 1) {
        return "ambiguous option: " + name;
    }
    return "unknown option: " + name;
}

} // namespace sim
