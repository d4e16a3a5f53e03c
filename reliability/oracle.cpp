/*
 * Plays a case through a model of a setwave run and gathers the output, errors, exit status and
 * instrument transcripts it should leave. The expect function fixes the order: identify both
 * devices, query the generator and the oscilloscope again, prompt, then send the waveform command.
 * Run turns each step into text, asking trouble_at how the exchange goes. Each step on a real
 * device advances its exchange count, so adding or moving a step changes where a fault strikes.
 */
#include "oracle.h"

#include "bytes.h"

namespace {

const std::string prompt =
    "Input waveform (SINE, SQUARE, RAMP, PULSE, NOISE, ARB, DC, PRBS, IQ):\n";
const std::string identification = "*IDN?";
const std::string waveform_command = "C1:BSWV WVTP,";
const std::string not_open_to_output = "**ERROR** file is not open to output.\n";
const std::string not_open_to_input = "**ERROR** file is not open to input.\n";
const std::string write_failed = "**ERROR** write to file failed.\n";
const std::string devices_not_available = "Devices not available!\n";

// The device a role falls back to when no instrument answered for it: "/dev/".
constexpr int directory = -1;

class Run {
  public:
    explicit Run(const Case& c) : case_(c) {}

    // Returns whether the reply came back.
    bool query(int device) {
        // Both halves share one exchange number. The read is tried even after a failed write, so a
        // device that is gone yields the output error and then the input error.
        Trouble trouble = next(device);
        send(device, trouble, identification);
        return receive(device, trouble);
    }

    // Returns whether the message arrived whole.
    bool command(int device, const std::string& text) { return send(device, next(device), text); }

    void error(const std::string& line) {
        if (!case_.err_closed) {
            expected_.err += line;
        }
    }

    void prompt_operator() {
        if (case_.out == Output::captured) {
            expected_.out += prompt;
        }
    }

    Expected finish(int status) {
        expected_.status = status;
        return expected_;
    }

  private:
    // The directory must be caught first, since -1 would index outside the arrays. Counting before
    // the lookup makes the first exchange 1, so a generator meets its identification as 1, its
    // second query as 2 and the waveform command as 3.
    Trouble next(int device) {
        if (device == directory) {
            return Trouble::directory;
        }
        return trouble_at(case_.faults[device], ++exchanges_[device]);
    }

    void note(int device, const std::string& line) { expected_.transcripts[device] += line + "\n"; }

    // Once the open succeeds, the transcript gets its open and close lines even if the write
    // fails. A short write of "*IDN?" records "*ID" as 3 of 5 bytes.
    bool send(int device, Trouble trouble, const std::string& text) {
        if (trouble == Trouble::gone || trouble == Trouble::directory) {
            error(not_open_to_output);
            return false;
        }
        note(device, "open write-only");
        bool whole = true;
        if (trouble == Trouble::write_eio || trouble == Trouble::write_timeout) {
            const char* name = trouble == Trouble::write_eio ? "EIO" : "ETIMEDOUT";
            note(device, std::string("write failed (") + name + ") " + sim::quote(text));
            whole = false;
        } else if (trouble == Trouble::short_write) {
            note(device, "message " + sim::quote(text.substr(0, short_write_taken)) +
                             " (short write, " + std::to_string(short_write_taken) + " of " +
                             std::to_string(text.size()) + " bytes)");
            whole = false;
        } else {
            note(device, "message " + sim::quote(text));
        }
        note(device, "close");
        if (!whole) {
            error(write_failed);
        }
        return whole;
    }

    bool receive(int device, Trouble trouble) {
        if (trouble == Trouble::directory) {
            return false; // reading a directory fails, silently
        }
        if (trouble == Trouble::gone || trouble == Trouble::read_refused) {
            error(not_open_to_input);
            return false;
        }
        note(device, "open read-only");
        note(device, "close");
        // After a failed or short write, or with no reply, the device is still opened and closed
        // for reading, but nothing comes back and no error line is added.
        return trouble == Trouble::none;
    }

    const Case& case_;
    Expected expected_;
    std::array<int, 2> exchanges_{};
};

} // namespace

Expected expect(const Case& c) {
    Run run(c);
    // A later instrument of the same model takes the role.
    std::array<int, 2> device_of{directory, directory};
    for (int device = 0; device < 2; ++device) {
        // A role counts only if the reply arrived; the first device without one ends the run with
        // status 1, before any later device is queried.
        Role role = run.query(device) ? c.roles[device] : Role::none;
        if (role == Role::none) {
            run.error(devices_not_available);
            return run.finish(1);
        }
        device_of[static_cast<int>(role)] = device;
    }
    int generator = device_of[static_cast<int>(Role::generator)];
    // The results of these two queries are ignored: a failure adds its error lines, but the run
    // still goes on to the prompt.
    run.query(generator);
    run.query(device_of[static_cast<int>(Role::oscilloscope)]);
    if (c.out == Output::broken_pipe) {
        // Gives 141, the shell's form for death by a signal; the waveform command is never sent.
        return run.finish(128 + 13); // SIGPIPE at the prompt
    }
    run.prompt_operator();
    // From here the status depends on this command alone, whatever the second queries met.
    return run.finish(run.command(generator, waveform_command + c.word) ? 0 : 1);
}
