// Child processes, started the way system() starts them: SIGINT and SIGQUIT
// ignored and SIGCHLD blocked while the caller waits. In a client (qarn_dumb,
// qarn_event) a child's standard error goes to /dev/null unless the caller
// names a descriptor for it: snmpd reads the pass handler's standard error as
// part of the answer.
#pragma once

#include <string>
#include <vector>

namespace qarn {

inline constexpr int kExecShell = 1;  // a fixed command line through /bin/sh
inline constexpr int kExecTrap = 2;   // snmptrap with an argument vector, no shell

// Mode 1: runs "/bin/sh -c command". Returns the child's wait status, or -1
// when it could not be run (any other mode, fork or signal set-up failed).
int ExecCommand(int mode, const char* command);

// Mode 2: runs snmptrap found through PATH with `trapArgv` (argv[0] first),
// else <SnmpdBinPath>/snmptrap; exit status 127 when neither runs. Text from
// outside may be in the vector: it never reaches a shell.
int ExecCommand(int mode, const std::vector<std::string>& trapArgv);

// Runs argv[0] (found through PATH) with the vector, no shell, as above.
int ExecProgram(const std::vector<std::string>& argv);
// The same with the child's standard output and error on the descriptors
// given (-1 leaves a stream as it is).
int ExecProgram(const std::vector<std::string>& argv, int stdoutFd, int stderrFd);
// The same with "NAME=VALUE" entries added to (or replacing those of) the
// caller's environment.
int ExecProgram(const std::vector<std::string>& argv, int stdoutFd, int stderrFd,
                const std::vector<std::string>& env);

// The caller's environment with `env`'s "NAME=VALUE" entries added or
// replacing, for a child's exec (built before the fork: the child allocates
// nothing).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env);
// The same with the child's standard input from a descriptor too.
int ExecProgramWithInput(const std::vector<std::string>& argv, int stdinFd, int stdoutFd,
                         int stderrFd, const std::vector<std::string>& env = {});

// Runs argv as ExecProgram does with its standard output collected in
// `output` (through an anonymous file: no pipe to drain, no temporary name)
// and its standard error discarded. The wait status, or -1.
int ProgramOutput(const std::vector<std::string>& argv, std::string* output);

// The exec vector of `args`: pointers into strings that outlive the fork, so
// the child allocates nothing; ends in a null pointer.
std::vector<char*> ArgvOf(const std::vector<std::string>& args);

// Directory of the SNMP agent's tools, from install_path.conf.
void SetSnmpdBinPath(const std::string& path);
const std::string& GetSnmpdBinPath();

// Runs the command line through /bin/sh with its standard output captured and
// returns that output, less one trailing newline; empty when the output could
// not be captured. The suffix only tells the two callers' files apart.
std::string GetCommandOutput(const char* command, const char* suffix);
// The same; kept as its own entry for callers that hold two results at once.
std::string GetCommandOutput2(const char* command, const char* suffix);

}  // namespace qarn
