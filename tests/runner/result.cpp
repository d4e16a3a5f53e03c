/*
 * Converts a Result to JSON text and back. result_json and parse_result mirror each other, each
 * with a helper for a run and one for a node's facts, so a field added on one side needs the same
 * key on the other. Captured outputs and transcripts pass through sim::bytes_json and
 * sim::bytes_in instead of being stored as plain strings. Reading is strict: a missing key is an
 * error and is not replaced by a default.
 */
#include "result.h"

#include "json_bytes.h"

#include <stdexcept>

namespace runner {

namespace {

using Json = nlohmann::ordered_json;

// Each inner pair starts with a string, so the braces make an object and not an array, and
// ordered_json keeps the keys in this order. The mode is written as a decimal number: octal 0660
// appears as 432.
Json node_json(const NodeFacts& facts) {
    return {{"when", facts.when}, {"exists", facts.exists}, {"type", facts.type},
            {"uid", facts.uid},   {"gid", facts.gid},       {"group", facts.group},
            {"mode", facts.mode}, {"tags", facts.tags}};
}

NodeFacts node_of(const Json& json) {
    NodeFacts facts;
    facts.when = json.at("when").get<std::string>();
    facts.exists = json.at("exists").get<bool>();
    facts.type = json.at("type").get<std::string>();
    facts.uid = json.at("uid").get<unsigned>();
    facts.gid = json.at("gid").get<unsigned>();
    facts.group = json.at("group").get<std::string>();
    facts.mode = json.at("mode").get<unsigned>();
    facts.tags = json.at("tags").get<std::string>();
    return facts;
}

Json run_json(const RunResult& run) {
    return {{"status", run.status},
            {"stdout", sim::bytes_json(run.out)},
            {"stderr", sim::bytes_json(run.err)},
            {"seconds", run.seconds},
            {"timed_out", run.timed_out},
            {"open_at_prompt", run.open_at_prompt},
            {"dev_after", run.dev_after}};
}

RunResult run_of(const Json& json) {
    RunResult run;
    run.status = json.at("status").get<int>();
    run.out = sim::bytes_in(json.at("stdout"));
    run.err = sim::bytes_in(json.at("stderr"));
    run.seconds = json.at("seconds").get<double>();
    run.timed_out = json.at("timed_out").get<bool>();
    run.open_at_prompt = json.at("open_at_prompt").get<std::vector<int>>();
    run.dev_after = json.at("dev_after").get<std::vector<std::string>>();
    return run;
}

} // namespace

std::string result_json(const Result& result) {
    Json runs = Json::array();
    for (const RunResult& run : result.runs) {
        runs.push_back(run_json(run));
    }
    Json outcomes = Json::array();
    for (const probes::Outcome& outcome : result.outcomes) {
        outcomes.push_back(probes::outcome_json(outcome));
    }
    Json transcripts = Json::array();
    Json nodes = Json::array();
    for (std::size_t n = 0; n < sim::instrument_count; ++n) {
        transcripts.push_back(sim::bytes_json(result.transcripts[n]));
        // Made an array explicitly, so that a node without recorded facts appears as [] and not as
        // null. It still takes its place, since position n is what ties the facts to an
        // instrument.
        Json facts = Json::array();
        for (const NodeFacts& moment : result.nodes[n]) {
            facts.push_back(node_json(moment));
        }
        nodes.push_back(facts);
    }
    Json json = {{"case", result.case_name},
                 {"transport", scenario::name_of(scenario::transport_names, result.transport)},
                 {"dev_before", result.dev_before},
                 {"runs", runs},
                 {"outcomes", outcomes},
                 {"transcripts", transcripts},
                 {"nodes", nodes},
                 {"problems", result.problems}};
    return json.dump(1) + "\n";
}

Result parse_result(const std::string& text) {
    try {
        Json json = Json::parse(text);
        Result result;
        result.case_name = json.at("case").get<std::string>();
        std::string transport = json.at("transport").get<std::string>();
        auto known = scenario::value_named(scenario::transport_names, transport);
        if (!known) {
            // This is no JSON exception, so it passes the catch below with its message unchanged.
            throw std::runtime_error("not a runner's result: no transport is " + transport);
        }
        result.transport = *known;
        result.dev_before = json.at("dev_before").get<std::vector<std::string>>();
        for (const Json& run : json.at("runs")) {
            result.runs.push_back(run_of(run));
        }
        for (const Json& outcome : json.at("outcomes")) {
            result.outcomes.push_back(probes::outcome_of(outcome));
        }
        // Goes by sim::instrument_count and not by the arrays' own length: a shorter array makes
        // at(n) throw, and entries past the count are ignored.
        for (std::size_t n = 0; n < sim::instrument_count; ++n) {
            result.transcripts[n] = sim::bytes_in(json.at("transcripts").at(n));
            for (const Json& moment : json.at("nodes").at(n)) {
                result.nodes[n].push_back(node_of(moment));
            }
        }
        result.problems = json.at("problems").get<std::vector<std::string>>();
        return result;
    } catch (const nlohmann::json::exception& e) {
        // Syntax errors, missing keys and values of the wrong type share this base class, so they
        // reach the caller as the same std::runtime_error.
        throw std::runtime_error(std::string("not a runner's result: ") + e.what());
    }
}

} // namespace runner
