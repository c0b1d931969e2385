// Prints the default MIB table, one row a line; its output is the golden copy
// tests/agent/default_mib_table.txt:
//   build/bin/qarn_mib_dump > tests/agent/default_mib_table.txt
#include <cstdio>

#include "agent/mib_table.h"

int main() {
    std::string dump = qarn::FormatDefaultMibTable();
    return std::fwrite(dump.data(), 1, dump.size(), stdout) == dump.size() ? 0 : 1;
}
