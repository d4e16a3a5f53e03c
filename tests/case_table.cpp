/*
 * Reads a case table's text into named texts and cases, and stops at the first mistake. A Parser
 * takes the text line by line: text and error lines define names, a case line opens a draft,
 * further keys fill it, and a blank line or the end of the text checks and stores it. A Cursor
 * walks the rest of a line and looks names up in the texts defined so far, so a text must come
 * before its uses. Both throw a Problem on a mistake, and the Parser turns it into a
 * std::runtime_error with the line.
 */
#include "case_table.h"

#include "bytes.h"
#include "fault.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace cases {

namespace {

// A problem with one line; the parser adds the line's number.
struct Problem {
    std::string message;
};

// Must accept the same characters as Parser::check_name: a name that one takes and the other does
// not could be defined but never used in a value.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads VALUEs and LISTs from the rest of a line.
class Cursor {
  public:
    // Copies the text, so a temporary may be passed, but keeps a reference to the map, which must
    // outlive the Cursor.
    Cursor(const std::string& text, const std::map<std::string, std::string>& texts)
        : text_(text), texts_(texts) {}

    // One or more terms joined by '+'. Spaces around '+' are optional; those after the last term
    // are skipped too, so list() and at_end() then look at the next real character.
    std::string value() {
        std::string bytes = term();
        while (skip_spaces(), peek('+')) {
            ++at_;
            bytes += term();
        }
        return bytes;
    }

    // Splits at the commas between values. A comma inside quotes is taken by quoted() and never
    // seen here, so "a,b", "c" gives two values. At least one value is required.
    std::vector<std::string> list() {
        std::vector<std::string> values{value()};
        while (skip_spaces(), peek(',')) {
            ++at_;
            values.push_back(value());
        }
        return values;
    }

    // A bare word up to the next space, or a quoted string.
    std::string word() {
        // At the end of the text this returns an empty string rather than failing, so callers that
        // need a word must reject an empty one themselves.
        skip_spaces();
        if (peek('"')) {
            return quoted();
        }
        std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ' ') {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    // Moves past spaces first, so trailing spaces count as the end; loops over word() stop here
    // instead of collecting an empty last word.
    bool at_end() {
        skip_spaces();
        return at_ == text_.size();
    }

    // A value stops at the first character it cannot use, so without this check anything after it
    // on the line would be dropped silently.
    void expect_end() {
        if (!at_end()) {
            throw Problem{"unexpected text: " + text_.substr(at_)};
        }
    }

  private:
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    void skip_spaces() {
        while (peek(' ')) {
            ++at_;
        }
    }

    std::string term() {
        skip_spaces();
        if (peek('"')) {
            std::string bytes = quoted();
            // The '*' must follow the closing quote at once; after a space it is left over and
            // expect_end() rejects it.
            return peek('*') ? repeated(bytes) : bytes;
        }
        // The local variable hides the method of the same name, hence this->.
        std::string name = this->name();
        auto found = texts_.find(name);
        if (found == texts_.end()) {
            // An empty name means that the term starts with a character no name can hold, or that
            // the text has ended, as after a trailing '+'.
            throw Problem{name.empty()
                              ? "expected a name or a quoted string at: " + text_.substr(at_)
                              : "no text named " + name};
        }
        return peek('[') ? slice(found->second) : found->second;
    }

    std::string name() {
        std::size_t start = at_;
        while (at_ < text_.size() && is_name_char(text_[at_])) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    std::string quoted() {
        // Steps over the opening quote, so start is the first byte inside the string.
        std::size_t start = ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. With a backslash as the last character this steps past the end, which is why
            // the test below is >= and not ==.
            at_ += text_[at_] == '\\' ? 2 : 1;
        }
        if (at_ >= text_.size()) {
            throw Problem{"unterminated string"};
        }
        // The length uses at_ before the increment, which leaves out the closing quote; afterwards
        // at_ stands just behind it, where term() looks for '*'.
        std::optional<std::string> bytes = sim::unescape(text_.substr(start, at_++ - start));
        if (!bytes) {
            // Takes in both quotes: start - 1 is the opening one and at_ is already past the
            // closing one.
            throw Problem{"malformed escape in " + text_.substr(start - 1, at_ - start + 1)};
        }
        return *bytes;
    }

    // Gives nothing, and does not move, when no digit is next. Callers decide what that means: an
    // error for a repeat count, a default for a slice bound.
    std::optional<std::size_t> number() {
        if (at_ == text_.size() || !is_digit(text_[at_])) {
            return std::nullopt;
        }
        std::size_t start = at_;
        // Nine digits at most, which std::stoul can hold even where unsigned long has 32 bits. A
        // tenth digit stays in the text and makes the caller's next check fail.
        while (at_ < text_.size() && is_digit(text_[at_]) && at_ - start < 9) {
            ++at_;
        }
        return std::stoul(text_.substr(start, at_ - start));
    }

    // "TEXT"*COUNT
    std::string repeated(const std::string& bytes) {
        ++at_;
        std::optional<std::size_t> count = number();
        if (!count) {
            throw Problem{"'*' needs a count"};
        }
        std::string out;
        out.reserve(bytes.size() * *count);
        for (std::size_t i = 0; i < *count; ++i) {
            out += bytes;
        }
        return out;
    }

    // NAME[FROM:TO], either bound left out for the text's start or end.
    std::string slice(const std::string& bytes) {
        ++at_;
        // Both bounds count bytes from 0, and TO is the first byte left out: of "ababab", [1:3]
        // gives "ba", [4:] gives "ab" and [:] the whole text.
        std::size_t from = number().value_or(0);
        if (!peek(':')) {
            throw Problem{"a slice is [FROM:TO]"};
        }
        ++at_;
        std::size_t to = number().value_or(bytes.size());
        if (!peek(']')) {
            throw Problem{"a slice is [FROM:TO]"};
        }
        ++at_;
        // Equal bounds are allowed and give an empty text. This check comes before substr, which
        // would quietly shorten a slice that runs past the end.
        if (from > to || to > bytes.size()) {
            throw Problem{"slice [" + std::to_string(from) + ":" + std::to_string(to) +
                          "] outside a text of " + std::to_string(bytes.size()) + " bytes"};
        }
        return bytes.substr(from, to - from);
    }

    std::string text_;
    const std::map<std::string, std::string>& texts_;
    std::size_t at_ = 0;
};

int instrument_of(const std::string& word) {
    if (word == "usbtmc0" || word == "usbtmc1") {
        // Exactly two words get here, so the result is 0 or 1 and can index the two-element arrays
        // of a Case.
        return word.back() - '0';
    }
    throw Problem{"expected usbtmc0 or usbtmc1, got " + word};
}

int status_of(const std::string& word) {
    // The order matters: std::stoi runs only on one to three digits, so it can neither throw nor
    // overflow. "256" passes the first three tests and fails the last.
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != word.npos ||
        std::stoi(word) > 255) {
        throw Problem{"a status is a whole number from 0 to 255: " + word};
    }
    return std::stoi(word);
}

// What a case being read needs beyond the Case itself.
struct Draft {
    Case c;
    // Set for an instrument once a model or identity line has named it; finish() gives the others
    // the stock identity.
    std::array<bool, 2> identified{};
    // One entry for each of c.runs, in the same order; run() adds to both. It is needed because a
    // status of 0 looks the same as one never given.
    std::vector<bool> has_status;
    // The line of the case key, used for mistakes that show only once the whole case is known.
    int first_line = 0;
};

// Holds the state of one parse, so each text needs a new Parser. While draft_ is empty the parser
// is between cases.
class Parser {
  public:
    Table parse(const std::string& text) {
        std::istringstream lines(text);
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            try {
                // A blank line may close a case in here, and close_case() throws
                // std::runtime_error, not Problem. It therefore passes the handler below and does
                // not get a second line number.
                take(line, number);
            } catch (const Problem& problem) {
                throw std::runtime_error("line " + std::to_string(number) + ": " + problem.message);
            }
        }
        // The last case may end with the text instead of a blank line.
        close_case();
        return table_;
    }

  private:
    void take(const std::string& line, int number) {
        // Checked before the key, as a blank line is what ends a case. Several in a row do no
        // harm, because close_case() does nothing without a draft.
        if (line.empty()) {
            close_case();
            return;
        }
        // A comment does not end the case it stands in.
        if (line[0] == '#') {
            return;
        }
        std::size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        // A key with nothing after it gets an empty rest; its handler decides whether that is
        // allowed.
        std::string rest = space == line.npos ? "" : line.substr(space + 1);
        if (key == "text" || key == "error") {
            define(key == "error", rest);
        } else if (key == "case") {
            start_case(rest, number);
        } else if (!draft_) {
            // From here on draft_ holds a case, which the handlers rely on when they dereference
            // it without a check.
            throw Problem{key + " outside a case"};
        } else if (key.rfind("usbtmc", 0) == 0) {
            // Any key that starts with usbtmc comes here, so usbtmc2 is reported as a wrong
            // instrument and not as an unknown key.
            instrument_line(instrument_of(key), rest);
        } else {
            case_line(key, rest);
        }
    }

    void define(bool is_error, const std::string& rest) {
        // Looks at the open draft as well as the stored cases, since the first case is not in the
        // table until it closes.
        if (draft_ || !table_.cases.empty()) {
            throw Problem{"texts come before the cases"};
        }
        std::string name = rest.substr(0, rest.find(' '));
        check_name(name);
        if (table_.texts.count(name) != 0) {
            throw Problem{"text " + name + " defined twice"};
        }
        // The name is cut off but the space after it stays; value() skips it.
        Cursor cursor(rest.substr(name.size()), table_.texts);
        std::string value = cursor.value();
        cursor.expect_end();
        // Stored after the value is read, so a text cannot refer to itself.
        table_.texts[name] = value;
        if (is_error) {
            table_.error_lines.push_back(value);
        }
    }

    static void check_name(const std::string& name) {
        if (name.empty() ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != name.npos) {
            throw Problem{"a name is made of a-z, 0-9 and _: " + name};
        }
    }

    void start_case(const std::string& name, int number) {
        if (draft_) {
            throw Problem{"a case ends with a blank line before the next one starts"};
        }
        check_name(name);
        // names_ keeps the names of closed cases too, so a repeat is found anywhere in the table.
        if (!names_.insert(name).second) {
            throw Problem{"case " + name + " defined twice"};
        }
        draft_.emplace();
        draft_->c.name = name;
        draft_->first_line = number;
    }

    Cursor cursor(const std::string& rest) const { return Cursor(rest, table_.texts); }

    void instrument_line(int n, const std::string& rest) {
        InstrumentSetup& instrument = draft_->c.instruments[static_cast<std::size_t>(n)];
        Cursor in = cursor(rest);
        std::string key = in.word();
        if (key == "model" || key == "identity") {
            std::string value = in.value();
            // A model goes into the stock reply with this instrument's serial number, while an
            // identity is used byte for byte, with no newline added.
            instrument.identity = key == "model" ? stock_identity(value, n) : value;
            draft_->identified[static_cast<std::size_t>(n)] = true;
        } else if (key == "reply") {
            // Read in a statement of its own because the query must leave the cursor before the
            // value does; the order in which arguments are evaluated is not fixed.
            std::string query = in.word();
            instrument.replies.emplace_back(query, in.value());
        } else if (key == "fault") {
            std::string text = in.word();
            // Parsed just to check the syntax: the result is dropped and the text itself is
            // stored. The kind given here is a starting value for parse_fault.
            sim::Fault fault{sim::Fault::Kind::absent};
            if (std::optional<std::string> problem = sim::parse_fault(text, fault)) {
                throw Problem{*problem};
            }
            instrument.faults.push_back(text);
        } else {
            throw Problem{"unknown instrument key: " + key};
        }
        in.expect_end();
    }

    // The reference points into the runs vector, so it must not be kept across another run line,
    // which may move the elements.
    Run& latest_run(const std::string& key) {
        if (draft_->c.runs.empty()) {
            throw Problem{key + " before the first run"};
        }
        return draft_->c.runs.back();
    }

    Action action(Cursor& in, const std::string& key) {
        std::string kind = in.word();
        // at-prompt takes unplug alone, while then takes plug as well; an empty kind fails here
        // too.
        if (kind != "unplug" && (kind != "plug" || key == "at-prompt")) {
            throw Problem{key + (key == "at-prompt" ? " takes unplug" : " takes unplug or plug") +
                          ", got " + kind};
        }
        return {kind == "unplug" ? Action::Kind::unplug : Action::Kind::plug,
                instrument_of(in.word())};
    }

    void case_line(const std::string& key, const std::string& rest) {
        // Handlers share one signature and get the key, so one method can serve several keys:
        // output() tells stdout from stderr, and received() reads the instrument from the last
        // digit.
        static const std::map<std::string, void (Parser::*)(const std::string&, Cursor&)> keys = {
            {"benches", &Parser::benches},
            {"stdin", &Parser::stdin_kind},
            {"input", &Parser::input},
            {"streams", &Parser::streams},
            {"user", &Parser::user},
            {"run", &Parser::run},
            {"at-prompt", &Parser::act},
            {"then", &Parser::act},
            {"status", &Parser::status},
            {"stdout", &Parser::output},
            {"stderr", &Parser::output},
            {"received0", &Parser::received},
            {"received1", &Parser::received},
            {"read-timeouts0", &Parser::read_timeouts},
            {"read-timeouts1", &Parser::read_timeouts},
        };
        if (key == "shows") {
            // Stored without a Cursor, so quotes, '+' and names in the sentence have no meaning. A
            // second shows line replaces the first.
            draft_->c.shows = rest; // free text
            return;
        }
        auto found = keys.find(key);
        if (found == keys.end()) {
            throw Problem{"unknown key: " + key};
        }
        Cursor in = cursor(rest);
        (this->*found->second)(key, in);
        in.expect_end();
    }

    void benches(const std::string&, Cursor& in) {
        // A second benches line replaces the first. One without words leaves the set empty, and
        // finish() then falls back to sim.
        draft_->c.benches.clear();
        while (!in.at_end()) {
            std::string word = in.word();
            if (word != "sim" && word != "driver") {
                throw Problem{"a bench is sim or driver, got " + word};
            }
            draft_->c.benches.insert(word == "sim" ? Bench::sim : Bench::driver);
        }
    }

    void stdin_kind(const std::string&, Cursor& in) {
        static const std::map<std::string, Stdin> kinds = {{"file", Stdin::file},
                                                           {"pipe", Stdin::pipe},
                                                           {"closed", Stdin::closed},
                                                           {"directory", Stdin::directory},
                                                           {"write-only", Stdin::write_only},
                                                           {"terminal", Stdin::terminal}};
        draft_->c.stdin_kind = choice(kinds, in.word(), "stdin");
    }

    void input(const std::string&, Cursor& in) { draft_->c.input = in.value(); }

    void streams(const std::string&, Cursor& in) {
        Case& c = draft_->c;
        while (!in.at_end()) {
            std::string word = in.word();
            // The flag can bind to a reference because a conditional with a throw on one side
            // keeps the type and value category of the other side.
            bool& flag = word == "stdout-closed"   ? c.stdout_closed
                         : word == "stdout-broken" ? c.stdout_broken
                         : word == "stderr-closed"
                             ? c.stderr_closed
                             : throw Problem{"a stream setup is stdout-closed, stdout-broken or "
                                             "stderr-closed, got " +
                                             word};
            flag = true;
        }
    }

    void user(const std::string&, Cursor& in) {
        static const std::map<std::string, User> users = {{"root", User::root},
                                                          {"operator", User::operator_member},
                                                          {"outsider", User::outsider}};
        draft_->c.user = choice(users, in.word(), "user");
    }

    template <typename T>
    static T choice(const std::map<std::string, T>& options, const std::string& word,
                    const std::string& key) {
        auto found = options.find(word);
        if (found == options.end()) {
            std::string names;
            // The map is sorted, so the message lists the options in alphabetical order, not in
            // the order they were written: "closed|directory|file|...".
            for (const auto& option : options) {
                names += (names.empty() ? "" : "|") + option.first;
            }
            throw Problem{key + " is " + names + ", got " + word};
        }
        return found->second;
    }

    void run(const std::string&, Cursor& in) {
        Run run;
        while (!in.at_end()) {
            run.argv.push_back(in.word());
        }
        if (run.argv.empty()) {
            throw Problem{"run needs a command"};
        }
        draft_->c.runs.push_back(run);
        // Keeps has_status in step with runs; status() marks its last entry and finish() looks for
        // any still false.
        draft_->has_status.push_back(false);
    }

    void act(const std::string& key, Cursor& in) {
        Run& run = latest_run(key);
        Action done = action(in, key);
        if (key == "then") {
            // Several then actions are kept in the order of their lines, but a run holds a single
            // at-prompt action.
            run.then.push_back(done);
        } else if (run.at_prompt) {
            throw Problem{"one at-prompt action per run"};
        } else {
            run.at_prompt = done;
        }
    }

    void status(const std::string& key, Cursor& in) {
        Run& run = latest_run(key);
        if (draft_->has_status.back()) {
            throw Problem{"the run's status is given twice"};
        }
        run.status = status_of(in.word());
        draft_->has_status.back() = true;
    }

    void output(const std::string& key, Cursor& in) {
        Run& run = latest_run(key);
        (key == "stdout" ? run.out : run.err) = in.value();
    }

    void received(const std::string& key, Cursor& in) {
        // The key map lets in received0 and received1 alone, so the last character gives 0 or 1. A
        // second line for the same instrument replaces the list.
        draft_->c.received[static_cast<std::size_t>(key.back() - '0')] = in.list();
    }

    void read_timeouts(const std::string& key, Cursor& in) {
        std::string count = in.word();
        // One to three digits, so 0 to 999, which std::stoul reads without throwing. A sign is not
        // a digit, so "-1" is refused.
        if (count.empty() || count.find_first_not_of("0123456789") != count.npos ||
            count.size() > 3) {
            throw Problem{key + " is a count, got " + count};
        }
        draft_->c.read_timeouts[static_cast<std::size_t>(key.back() - '0')] =
            static_cast<unsigned>(std::stoul(count));
    }

    void close_case() {
        if (!draft_) {
            return;
        }
        try {
            // Must come before the case is stored, as it fills in the defaults as well as
            // checking.
            finish(*draft_);
        } catch (const Problem& problem) {
            // The mistake belongs to the whole case, so it is reported at the case's first line
            // and not at the blank line that closed it.
            throw std::runtime_error("line " + std::to_string(draft_->first_line) + ": case " +
                                     draft_->c.name + ": " + problem.message);
        }
        table_.cases.push_back(draft_->c);
        // Back to the state between cases; without this the next case line would be refused.
        draft_.reset();
    }

    void finish(Draft& draft) {
        Case& c = draft.c;
        if (c.shows.empty()) {
            throw Problem{"says nothing it shows"};
        }
        if (c.runs.empty()) {
            throw Problem{"runs nothing"};
        }
        for (bool given : draft.has_status) {
            if (!given) {
                throw Problem{"a run without its status"};
            }
        }
        // Must come before check_sim_bench(), so that a case without a benches line is held to the
        // rules of the simulated bench.
        if (c.benches.empty()) {
            c.benches = {Bench::sim};
        }
        check_streams(c);
        check_sim_bench(c);
        // Indexed by instrument: usbtmc0 is the generator and usbtmc1 the oscilloscope unless the
        // case says otherwise.
        const char* const stock[] = {"generator_model", "oscilloscope_model"};
        for (std::size_t n = 0; n < 2; ++n) {
            if (!draft.identified[n]) {
                // Looked up only when needed, so a table whose cases identify both instruments can
                // do without these texts.
                auto model = table_.texts.find(stock[n]);
                if (model == table_.texts.end()) {
                    throw Problem{std::string("no text ") + stock[n] + " for the stock instrument"};
                }
                c.instruments[n].identity = stock_identity(model->second, static_cast<int>(n));
            }
        }
    }

    static void check_streams(const Case& c) {
        if (c.stdout_closed && c.stdout_broken) {
            throw Problem{"standard output is closed or a broken pipe, not both"};
        }
        // Each run is checked, as the stream flags belong to the case and not to a single run.
        for (const Run& run : c.runs) {
            if ((c.stdout_closed || c.stdout_broken) && !run.out.empty()) {
                throw Problem{"expects output on a standard output nobody reads"};
            }
            if (c.stderr_closed && !run.err.empty()) {
                throw Problem{"expects errors on a closed standard error"};
            }
        }
    }

    // The simulated bench cannot unplug or plug during a case, and runs as root.
    static void check_sim_bench(const Case& c) {
        // A case for both benches must keep these limits as well, since it also runs on the
        // simulated one.
        if (c.benches.count(Bench::sim) == 0) {
            return;
        }
        if (c.user != User::root) {
            throw Problem{"the simulated bench runs as root only"};
        }
        for (const Run& run : c.runs) {
            if (run.at_prompt || !run.then.empty()) {
                throw Problem{"the simulated bench cannot unplug or plug during a case"};
            }
        }
    }

    Table table_;
    std::optional<Draft> draft_;
    std::set<std::string> names_;
};

} // namespace

std::string stock_identity(const std::string& model, int instrument) {
    // The serial number counts from 1 while instruments count from 0: model GEN as instrument 1
    // gives "Teststand Labs,GEN,TS0002,1.0" and a newline.
    return "Teststand Labs," + model + ",TS000" + std::to_string(instrument + 1) + ",1.0\n";
}

Table parse_table(const std::string& text) {
    return Parser().parse(text);
}

Table load_table(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Without this check a missing file would read as empty text and give a table with no cases
    // instead of an error.
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return parse_table(std::string(std::istreambuf_iterator<char>(file), {}));
}

std::vector<Case> cases_for(const Table& table, Bench bench) {
    std::vector<Case> chosen;
    // Copies the cases in table order; one that names both benches is chosen for either.
    for (const Case& c : table.cases) {
        if (c.benches.count(bench) != 0) {
            chosen.push_back(c);
        }
    }
    return chosen;
}

} // namespace cases
