// Prints the default MIB table, one row a line; its output is the golden copy
// tests/agent/default_mib_table.txt:
//   build/bin/qarn_mib_dump > tests/agent/default_mib_table.txt
// With --oid-index FILE it writes the OID index qarn_dumb compiles in (the
// build runs it).
#include <cstdio>
#include <cstring>

#include "agent/mib_table.h"
#include "common/file_replace.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--oid-index") == 0)
        return qarn::ReplaceFile(argv[2], qarn::FormatDefaultOidIndex(), 0644) ? 0 : 1;
    std::string dump = qarn::FormatDefaultMibTable();
    return std::fwrite(dump.data(), 1, dump.size(), stdout) == dump.size() ? 0 : 1;
}
