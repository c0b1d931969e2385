// qarn_agent's one-shot command-line operations on /dev/orlo and the
// configuration; each runs in a process of its own and exits.
#pragma once

namespace qarn {

inline constexpr char kSelOption[] = "--IPMI_GETSELENTRY";

// Opens /dev/orlo (fatal when it cannot) and runs the option; `from` and
// `to` are the SEL option's numbers. Returns the exit status: 0 for success
// and for an argument that is no option; a failed command logs and exits 1.
int RunOption(const char* option, const char* from, const char* to);

}  // namespace qarn
