// orlo-sim: changes the simulated board's physical inputs and reads its bus
// trace through the control socket of a running orlo host.
#include <cstdio>
#include <string>
#include <vector>

#include "common/sys_path.h"
#include "sim/control.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: orlo-sim [--socket PATH] list\n"
                 "       orlo-sim [--socket PATH] set NAME VALUE\n"
                 "       orlo-sim [--socket PATH] trace on|off|dump\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socket = qarn::SysPath(qarn::sim::kControlSocketPath);
    // The option counts only as the first argument, and only with a value after it. A lone
    // --socket stays in args, matches no command and ends in the usage text.
    if (args.size() >= 2 && args[0] == "--socket") {
        socket = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // Only the command and the number of words are checked here; NAME, VALUE and the word after
    // trace go to the host as typed.
    bool known = (args.size() == 1 && args[0] == "list") ||
                 (args.size() == 3 && args[0] == "set") || (args.size() == 2 && args[0] == "trace");
    if (!known) {
        Usage();
        return 2;
    }
    std::string line = args[0];
    for (size_t i = 1; i < args.size(); ++i) line += " " + args[i];
    std::vector<std::string> reply;
    std::string error;
    if (!qarn::sim::ControlCall(socket, line, &reply, &error)) {
        std::fprintf(stderr, "orlo-sim: %s\n", error.c_str());
        return 1;
    }
    // The last reply line is the verdict and the lines before it are output. Writing the bound as
    // i + 1 keeps an empty reply from wrapping size_t.
    for (size_t i = 0; i + 1 < reply.size(); ++i) std::printf("%s\n", reply[i].c_str());
    if (reply.back() != qarn::sim::kReplyOk) {
        std::fprintf(stderr, "orlo-sim: %s\n", reply.back().c_str());
        return 1;
    }
    return 0;
}
