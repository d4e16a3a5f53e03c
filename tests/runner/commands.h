#pragma once

// setwave-runner's subcommands, each with its arguments after its name: a case of
// the setwave scenarios or of the probes, by its file and name, on a transport.
namespace runner {

int fuse_command(int argc, char** argv);
int execute_command(int argc, char** argv);
int driver_command(int argc, char** argv);
int cuse_command(int argc, char** argv);
int kill_bench_command(int argc, char** argv);
int hold_node_command(int argc, char** argv);
int plugged_command(int argc, char** argv);

} // namespace runner
