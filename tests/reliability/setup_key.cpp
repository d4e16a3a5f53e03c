/*
 * Writes a case out as text: a part for each instrument, then the input, streams and user, then a
 * part for each run. The order of instruments, runs and argument words changes the key; the order
 * of an instrument's faults does not.
 */
#include "setup_key.h"

#include "bytes.h"
#include "fault.h"

#include <algorithm>

namespace {

std::string instrument_key(const sim::InstrumentConfig& instrument) {
    std::string key = "identity " + sim::quote(instrument.identity);
    if (instrument.pyvisa) {
        key += " pyvisa-sim " + sim::quote(instrument.pyvisa->file) + " device " +
               sim::quote(instrument.pyvisa->device);
    }
    for (const auto& [query, reply] : instrument.replies) {
        key += " reply " + sim::quote(query) + "=" + sim::quote(reply);
    }
    std::vector<std::string> faults;
    for (const sim::Fault& fault : instrument.faults) {
        faults.push_back(sim::fault_text(fault));
    }
    // Sorting the texts gives cases that list the same faults in a different order one key; a
    // fault listed twice still appears twice.
    std::sort(faults.begin(), faults.end());
    for (const std::string& fault : faults) {
        key += " fault " + fault;
    }
    return key;
}

} // namespace

std::string setup_key(const scenario::Scenario& c) {
    std::string key;
    for (const sim::InstrumentConfig& instrument : c.instruments) {
        key += instrument_key(instrument) + "\n";
    }
    // The kind goes in as its enumerator's number, so reordering the enumeration changes keys.
    key += "stdin " + std::to_string(static_cast<int>(c.stdin_kind)) + " " + sim::quote(c.input);
    key += std::string(" streams") + (c.stdout_closed ? " stdout-closed" : "") +
           (c.stdout_broken ? " stdout-broken" : "") + (c.stderr_closed ? " stderr-closed" : "");
    key += " user " + std::to_string(static_cast<int>(c.user));
    for (const scenario::Run& run : c.runs) {
        key += "\nrun";
        for (const std::string& word : run.argv) {
            key += " " + sim::quote(word);
        }
        // Notes that there are actions, not which ones.
        if (run.at_prompt || !run.then.empty()) {
            key += " with actions";
        }
    }
    return key;
}
