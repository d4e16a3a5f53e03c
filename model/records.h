#pragma once

// What an instrument saw, one record per event, kept as JSON Lines: one JSON
// object a line, so that any JSON reader takes a transcript line by line.
//
//   {"event":"open","access":"write-only","truncate":true}
//   {"event":"close"}
//   {"event":"message","text":"*IDN?"}
//   {"event":"message","text":"C1:BS","offered":19}        a short write
//   {"event":"write-failed","error":"EIO","text":"*IDN?"}
//   {"event":"read","text":"Teststand Labs,AKIP-3409-4,TS0001,1.0\n","returned":39}
//   {"event":"read","text":"Teststand Labs,AKIP-3409-4,TS0001,1.0\n","late":7000,
//    "error":"ETIMEDOUT"}                                    (one line)
//   {"event":"read","answer":"nothing-pending","returned":0}
//   {"event":"unplug"}
//
// A read is one request for a reply, and its record has two sides. What the
// instrument sent in answer: a piece of the reply, its bytes, with "late" (the
// milliseconds it went out after the request), "wrong-tag" (true: a tag other
// than the request's) and "unplugged" (true: the instrument was unplugged while
// it went out) where they apply; or "answer", "nothing-pending" (no reply was
// pending, so it sent nothing) or "halt" (it halted its reply endpoint in place
// of a reply). And what the read(2) returned, where the transport knows it:
// "returned", how many bytes it handed out, or "error", the error it failed with.
// A transport behind the real driver cannot know, and leaves both out.
//
// Bytes are the member "text", a JSON string, when they are UTF-8 text, and
// otherwise the member "base64", their standard padded base64: every byte
// string reads back exactly.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Access { read_only, write_only, read_write };

struct Record {
    enum class Event { open, close, message, write_failed, read, unplug };
    // How the instrument answered a read's request.
    enum class Answer { piece, nothing_pending, halt };
    Event event;
    std::string access{};          // open: "read-only", "write-only" or "read-write"
    bool truncate = false;         // open: O_TRUNC was given
    std::string bytes{};           // message: what arrived as the message; write_failed: what the
                                   // write offered; read: the piece of the reply sent
    std::size_t offered = 0;       // message: how many bytes the write offered (more than
                                   // bytes.size() for a short write), 0 = all of them
    std::string error{};           // write_failed: the error number's name, "EIO"; read: what
                                   // read(2) failed with, "" when it did not or is not known
    Answer answer = Answer::piece; // read
    std::size_t late = 0;          // read of a piece: milliseconds, 0 = on time
    bool wrong_tag = false;        // read of a piece
    bool unplugged = false;        // read of a piece: unplugged while it went out
    std::optional<std::size_t> returned{}; // read: the bytes read(2) handed out, if known
};

bool operator==(const Record& a, const Record& b);

// The names records give an open's access and a failed call's error number. An
// error number is named by its symbol, as glibc names it ("EIO"), or where it has
// none by its digits, which name no error when read back.
const char* access_name(Access access);
std::string error_name(int error);

// One JSON object and '\n'.
std::string record_line(const Record& record);

// The records of a transcript. Throws std::runtime_error("line N: ...") on a line
// that is not a record: malformed JSON, an unknown event or member, a member
// missing or of the wrong type.
std::vector<Record> parse_records(const std::string& text);

// The messages' bytes, in order.
std::vector<std::string> messages_of(const std::vector<Record>& records);

// How many reads found no reply pending.
unsigned reads_with_nothing_pending(const std::vector<Record>& records);

} // namespace sim
