#pragma once

#include <string>

// Models told apart by the second field of the identification reply.
inline const std::string generator_model = "AKIP-3409-4";
inline const std::string oscilloscope_model = "AKIP-4131/1";

inline const std::string identification_query = "*IDN?";
inline const std::string generator_channel = "C1";
inline const std::string waveform_command = ":BSWV WVTP,";

inline const std::string not_open_to_output = "**ERROR** file is not open to output.";
inline const std::string not_open_to_input = "**ERROR** file is not open to input.";
inline const std::string write_failed = "**ERROR** write to file failed.";

// The model field of an identification reply: the text between its first and second
// comma, unaltered. A reply without a second field gives the empty text, which no
// instrument has as its model.
std::string model_field(std::string reply);

// Writes the text and a newline in one write(2), so nothing waits in a buffer.
void write_line(int fd, std::string text);

// One instrument behind a USBTMC device file. No file stays open between operations.
class Device {
  public:
    explicit Device(std::string name);

    // Sends the text as one message; returns whether all of it reached the device file.
    bool command(std::string text);
    // Sends the text, then reads one reply line; empty when nothing could be read.
    std::string query(std::string text);

    std::string model;
    std::string path;
};

class Generator : public Device {
  public:
    explicit Generator(std::string name);

    // Returns whether the waveform command reached the generator.
    bool set_waveform(std::string word);

    std::string channel;
};

class Oscilloscope : public Device {
  public:
    explicit Oscilloscope(std::string name);
};
