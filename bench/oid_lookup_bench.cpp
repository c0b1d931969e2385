// The lookup every pass request makes, near the start, in the middle, at the
// end and for a miss: the linear scan of the MIB table and qarn_dumb's look-up
// through the compiled-in OID index.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "abi/segment.h"
#include "agent/mib_table.h"
#include "common/shared_segment.h"
#include "passhandler/row_index.h"

namespace qarn {
namespace {

// A process-local segment filled from the default tables.
struct LocalSegment {
    LocalSegment() : bytes(new char[kSegmentSize]()) {
        std::memcpy(bytes.get() + kMibTableOffset, DefaultMibTable(),
                    kMibRowCount * sizeof(MibRow));
        std::memcpy(bytes.get() + kStringTableOffset, DefaultStringTable(),
                    kStringEntryCount * sizeof(StringEntry));
        SetSegmentBase(bytes.get(), -1);
    }
    ~LocalSegment() { ClearSegmentBase(); }
    std::unique_ptr<char[]> bytes;
};

void BM_FindMibRow(benchmark::State& state, std::string oid) {
    LocalSegment segment;
    for (auto _ : state) benchmark::DoNotOptimize(FindMibRow(oid.c_str()));
}

void BM_FindRow(benchmark::State& state, std::string oid) {
    LocalSegment segment;
    for (auto _ : state) benchmark::DoNotOptimize(FindRow(oid.c_str()));
}

const std::string kE = kMibBaseOid;
BENCHMARK_CAPTURE(BM_FindMibRow, poll_interval_row_5, kE + ".2.5.0");
BENCHMARK_CAPTURE(BM_FindMibRow, fan_control_row_615, kE + ".13.1.0");
BENCHMARK_CAPTURE(BM_FindMibRow, last_row_1112, kE + ".9999.25.24.0");
BENCHMARK_CAPTURE(BM_FindMibRow, miss, kE + ".2.99.0");
BENCHMARK_CAPTURE(BM_FindRow, poll_interval_row_5, kE + ".2.5.0");
BENCHMARK_CAPTURE(BM_FindRow, fan_control_row_615, kE + ".13.1.0");
BENCHMARK_CAPTURE(BM_FindRow, last_row_1112, kE + ".9999.25.24.0");
BENCHMARK_CAPTURE(BM_FindRow, miss, kE + ".2.99.0");

}  // namespace
}  // namespace qarn
