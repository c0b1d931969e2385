/*
 * Runs DmiReader over images made by DmiImage and checks its results, its exact messages and its
 * limits at the end of the segment. ImageMemory stands between the two: it serves the image as
 * physical memory, can be told to fail, and counts opens and closes. The fixture builds an image,
 * wraps it in such a memory and creates a reader of the user or kernel build on top. Messages
 * arrive through CollectMessage in the global g_messages, which SetUp empties before each test.
 * DmiOpen has to succeed before the getters and the Detect functions find anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dmi.h"
#include "sim/dmi_image.h"

namespace qarn {
namespace {

using sim::DmiImage;
using sim::DmiImageBytes;

// The physical memory a reader sees: the image's window, 0xFF elsewhere.
class ImageMemory : public PhysMemory {
  public:
    explicit ImageMemory(DmiImageBytes image) : image_(std::move(image)) {}
    int32_t Open() override {
        ++opens;
        return openResult;
    }
    bool Read(uint32_t address, uint8_t* out, std::size_t length) override {
        if (!readable) {
            return false;
        }
        for (std::size_t i = 0; i < length; ++i) {
            // Computed in 64 bits so that address + i cannot wrap to 0 near the top of the 32-bit
            // range.
            const uint64_t at = uint64_t{address} + i;
            const bool inside = at >= image_.base && at < image_.base + image_.bytes.size();
            out[i] = inside ? image_.bytes[at - image_.base] : 0xFF;
        }
        return true;
    }
    void Close() override { ++closes; }

    int opens = 0;
    int closes = 0;
    // DmiOpen of the user build passes this handle on to its caller, which is how a test can
    // recognise it.
    int32_t openResult = 7;
    bool readable = true;

  private:
    DmiImageBytes image_;
};

std::vector<std::string> g_messages;
void CollectMessage(const char* message) {
    g_messages.emplace_back(message);
}

// A two-processor board with the structures every reader looks at.
DmiImage StandardBoard() {
    // Handles count up from 0 in the order of these calls: 1 is the system, 2 the board, 3 and 4
    // the processors, 5 the controller, 6 and 7 the modules. Tests change fields by these numbers,
    // so a structure inserted in the middle would shift the ones after it.
    DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "QB62.1.07", "03/14/2003");
    dmi.AddSystemInfo("MORVATH", "Bristan-N", "1.0", "BN21-000417");
    dmi.AddBaseBoard("MORVATH", "QB-62", "A2");
    dmi.AddProcessor("CPU1", "Pentium III", 1266, sim::kDmiCpuPopulatedEnabled);
    dmi.AddProcessor("CPU2", "Pentium III", 1266, sim::kDmiCpuPopulatedEnabled);
    dmi.AddMemoryController(6);  // 64-bit ECC
    dmi.AddMemoryModule("DIMM0", DmiImage::MemorySizeCode(128));
    dmi.AddMemoryModule("DIMM1", DmiImage::MemorySizeCode(0));
    dmi.AddSlot("PCI1", 5, 3);  // 32 bit, available
    dmi.AddSlot("PCI2", 6, 4);  // 64 bit, in use
    return dmi;
}

class DmiReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { g_messages.clear(); }

    // Opens a reader of the given build over the image; the result of DmiOpen.
    int32_t Open(const DmiImage& dmi, DmiBuild build = DmiBuild::kUser) {
        NewReader(dmi, build);
        return reader_->DmiOpen();
    }
    // A reader of the given build over the image, not yet open.
    void NewReader(const DmiImage& dmi, DmiBuild build) {
        reader_.reset();  // it gives its memory back first
        memory_ = std::make_unique<ImageMemory>(dmi.Build());
        reader_ = std::make_unique<DmiReader>(build, *memory_, CollectMessage);
    }
    std::string String(int32_t type, int32_t offset, int32_t* result) {
        // The output is filled beforehand, so a getter that fails without writing makes this
        // return "unchanged".
        char out[kDmiTextSize] = "unchanged";
        *result = reader_->GetDmiString(out, type, offset);
        return out;
    }
    std::string LastMessage() const { return g_messages.empty() ? "" : g_messages.back(); }

    // Declared before reader_ and therefore destroyed after it, because the reader works on
    // *memory_.
    std::unique_ptr<ImageMemory> memory_;
    std::unique_ptr<DmiReader> reader_;
};

TEST_F(DmiReaderTest, ReadsStringsAndBytesOfTheFirstStructureOfAType) {
    ASSERT_EQ(Open(StandardBoard()), 7);  // the memory's handle
    const struct {
        int32_t type;
        int32_t offset;
        const char* text;
    } strings[] = {
        {0, 5, "QB62.1.07"}, {0, 8, "03/14/2003"}, {1, 5, "Bristan-N"}, {1, 7, "BN21-000417"},
        {2, 4, "MORVATH"},   {2, 5, "QB-62"},      {2, 6, "A2"},        {4, 0x10, "Pentium III"},
    };
    for (const auto& s : strings) {
        int32_t result = 1;
        EXPECT_EQ(String(s.type, s.offset, &result), s.text) << s.type << "/" << s.offset;
        EXPECT_EQ(result, 0);
    }
    // GetDmiByte stores the raw value followed by a NUL, so it needs room for two characters. The
    // value is not turned into digits: method 6 comes back as byte 6.
    char byte[2] = {'x', 'x'};
    ASSERT_EQ(reader_->GetDmiByte(byte, 5, 4), 0);
    EXPECT_EQ(byte[0], 6);
    EXPECT_EQ(byte[1], '\0');
    ASSERT_EQ(reader_->GetDmiByte(byte, 4, 0x18), 0);
    EXPECT_EQ(byte[0], 0x41);

    const uint8_t* slot = reader_->GetDmiPtr(9);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot[0], 9);
    // A type that is absent gives null here without a message, unlike the string and byte getters.
    EXPECT_EQ(reader_->GetDmiPtr(3), nullptr);
    EXPECT_TRUE(g_messages.empty());

    // A short output keeps what fits.
    char shortText[5];
    // No size is passed, so the limit comes from the array itself: four characters and the NUL fit
    // in five bytes.
    EXPECT_EQ(reader_->GetDmiString(shortText, 1, 5), 0);
    EXPECT_STREQ(shortText, "Bris");
}

TEST_F(DmiReaderTest, GetterFailuresReportTheirMessageAndLeaveTheOutput) {
    const std::string kLongString(60, 's');
    const struct {
        const char* what;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*shape)(DmiImage&);
        bool byte;  // GetDmiByte instead of GetDmiString
        int32_t type;
        int32_t offset;
        const char* message;
    } cases[] = {
        {"count byte 0", [](DmiImage& d) { d.SetStructureCount(0); }, false, 2, 4,
         "Error #7(GetDmiString): Can't Find DMI Data! \n"},
        {"count byte 0, byte", [](DmiImage& d) { d.SetStructureCount(0); }, true, 5, 4,
         "Error #11(GetDmiByte): Can't Find DMI Data! \n"},
        {"no such type", [](DmiImage&) {}, false, 3, 4,
         "Error #7(GetDmiString): Can't Find DMI Data! \n"},
        {"product index 0", [](DmiImage& d) { d.SetByte(1, 5, 0); }, false, 1, 5,
         "Error #6(GetDmiString): DMI Offset error! \n"},
        {"index past the strings", [](DmiImage& d) { d.SetByte(1, 5, 9); }, false, 1, 5,
         "Error #2(FindDmiString): Can't Find DMI Data! \n"},
        {"high byte", [](DmiImage& d) { d.SetByte(6, 9, 0x85); }, true, 6, 9,
         "Error #10(GetDmiByte): DMI Offset error! \n"},
        {"string beyond the scan window",
         [](DmiImage& d) {
             // The board already has 3 strings, taking 8 + 6 + 3 bytes, so these become numbers 4
             // to 23. Nineteen of them at 61 bytes each precede the last, which therefore starts
             // 1176 bytes into the strings.
             for (int i = 0; i < 20; ++i) {
                 d.AddString(2, std::string(60, 's'));
             }
             d.SetByte(2, 7, 23);  // the last, past 1024 bytes of strings
         },
         false, 2, 7, "Error #3(FindDmiString): Can't Find DMI Data! \n"},
        {"count larger than the table, zeros after it",
         [](DmiImage& d) { d.SetStructureCount(255); }, false, 3, 4,
         "Error #7(GetDmiString): Can't Find DMI Data! \n"},
        {"count larger than the table, 0xFF after it, near the end",
         [](DmiImage& d) {
             // The walk goes past the end structure because the count says there is more. A fill
             // of 0xFF has no zero pair that would close a structure, so the step to the next one
             // fails with message #5. With zeros after the table the walk ends as an ordinary
             // miss, message #7.
             d.SetStructureCount(255);
             d.SetFill(0xFF);
             d.SetAnchorOffset(0xF000);
         },
         false, 3, 4, "Error #5(GetDmiString): Can't Find Next DMI Type! \n"},
        {"anchor record ends the segment", [](DmiImage& d) { d.SetAnchorOffset(0xFFF1); }, false, 0,
         5, "Error #4(GetDmiString): Can't Find First DMI Type! \n"},
        {"anchor record ends the segment, byte", [](DmiImage& d) { d.SetAnchorOffset(0xFFF1); },
         true, 0, 5, "Error #8(GetDmiByte): Can't Find First DMI Type! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DmiImage dmi = StandardBoard();
        c.shape(dmi);
        g_messages.clear();
        // The open has to succeed in each case, otherwise the single message expected below could
        // come from DmiOpen instead of the getter.
        ASSERT_GE(Open(dmi), 0);
        char out[kDmiTextSize] = "unchanged";
        const int32_t result = c.byte ? reader_->GetDmiByte(out, c.type, c.offset)
                                      : reader_->GetDmiString(out, c.type, c.offset);
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(out, "unchanged");
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], c.message);
        EXPECT_STREQ(reader_->SyslogMsg, c.message);
    }
}

TEST_F(DmiReaderTest, StringsCutOffByTheSegmentEndAreNotFound) {
    DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", std::string(100, 'v'));
    // The table starts at 0xFFC0. After 18 fixed bytes and the 8 of "MORVATH" the version begins
    // at 0xFFDA, so 38 of its 100 characters lie inside and its NUL does not. The first string is
    // complete and still reads.
    dmi.SetAnchorOffset(0xFFB0);  // the version string crosses the end
    dmi.SetFill(0x41);
    ASSERT_GE(Open(dmi), 0);
    int32_t result = 0;
    EXPECT_EQ(String(0, 4, &result), "MORVATH");
    EXPECT_EQ(String(0, 5, &result), "unchanged");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(LastMessage(), "Error #3(FindDmiString): Can't Find DMI Data! \n");
}

TEST_F(DmiReaderTest, OpenFailures) {
    const struct {
        const char* what;
        DmiBuild build;
        // The record's count byte is at anchor + 12. An anchor at 0xFFF4 puts it at 0x10000, one
        // past the segment, and the open fails; 0xFFF1 leaves room for the 15-byte record and
        // opens, as the getter test above relies on.
        uint32_t anchor;  // 0: no anchor
        bool opens;
        bool reads;
        const char* message;
    } cases[] = {
        {"user, no anchor", DmiBuild::kUser, 0, true, true,
         "Error #14(DmiOpen): Can't find DMI Data! \n"},
        {"user, anchor in the last bytes", DmiBuild::kUser, 0xFFFB, true, true,
         "Error #14(DmiOpen): Can't find DMI Data! \n"},
        {"user, count byte past the end", DmiBuild::kUser, 0xFFF4, true, true,
         "Error #14(DmiOpen): Can't find DMI Data! \n"},
        {"user, memory will not open", DmiBuild::kUser, 0x800, false, true,
         "Error #13(DmiOpen): Open Mem Device Fail! \n"},
        {"user, memory will not read", DmiBuild::kUser, 0x800, true, false,
         "Error #14(DmiOpen): Can't find DMI Data! \n"},
        {"kernel, no anchor", DmiBuild::kKernel, 0, true, true,
         "Error #15(DmiOpen): Can't find DMI Data! \n"},
        {"kernel, memory will not map", DmiBuild::kKernel, 0x800, false, true,
         "Error #15(DmiOpen): Can't find DMI Data! \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DmiImage dmi = StandardBoard();
        dmi.SetAnchorPresent(c.anchor != 0);
        dmi.SetAnchorOffset(c.anchor != 0 ? c.anchor : 0x800);
        NewReader(dmi, c.build);
        memory_->openResult = c.opens ? 3 : -1;
        memory_->readable = c.reads;
        g_messages.clear();
        EXPECT_EQ(reader_->DmiOpen(), -1);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], c.message);
        EXPECT_EQ(reader_->dmi_start_ptr, nullptr);
        EXPECT_EQ(memory_->closes, c.opens ? 1 : 0);  // what was taken is given back

        // Without an anchor every getter fails, with no further message.
        char out[kDmiTextSize] = "unchanged";
        EXPECT_EQ(reader_->GetDmiString(out, 1, 5), -1);
        EXPECT_EQ(reader_->GetDmiByte(out, 5, 4), -1);
        EXPECT_EQ(reader_->GetDmiPtr(1), nullptr);
        // The Detect functions have their own ways to say nothing was found: the processor count
        // gives 0, the text functions give 1.
        EXPECT_EQ(reader_->DetectCPUConut(), 0);
        EXPECT_EQ(reader_->DetectCPUModule(0, out, sizeof out), 1);
        EXPECT_EQ(reader_->DetectPCIBus(out, sizeof out), 1);
        EXPECT_EQ(g_messages.size(), 1u);
        reader_->DmiClose();  // after a failed open: nothing to do
        EXPECT_EQ(memory_->closes, c.opens ? 1 : 0);
    }
}

// The user build opens its memory anew for each DmiOpen and loses the table on DmiClose. The
// kernel build maps once: DmiClose leaves the table readable and a second DmiOpen reuses the
// mapping.
TEST_F(DmiReaderTest, UserBuildCopiesPerOpenKernelBuildKeepsTheMapping) {
    ASSERT_GE(Open(StandardBoard(), DmiBuild::kUser), 0);
    reader_->DmiClose();
    EXPECT_EQ(memory_->closes, 1);
    int32_t result = 0;
    EXPECT_EQ(String(1, 5, &result), "unchanged");
    EXPECT_EQ(result, -1);
    ASSERT_GE(reader_->DmiOpen(), 0);
    EXPECT_EQ(memory_->opens, 2);
    EXPECT_EQ(String(1, 5, &result), "Bristan-N");

    // Open creates a new ImageMemory, so the open and close counters start again from 0 for the
    // kernel half.
    ASSERT_GE(Open(StandardBoard(), DmiBuild::kKernel), 0);
    reader_->DmiClose();
    // The processor count at load reads the table the model detection closed.
    EXPECT_EQ(reader_->DetectCPUConut(), 2);
    EXPECT_EQ(String(1, 5, &result), "Bristan-N");
    ASSERT_GE(reader_->DmiOpen(), 0);
    EXPECT_EQ(memory_->opens, 1);
    EXPECT_EQ(memory_->closes, 0);
}

DmiImage Processors(const std::vector<uint8_t>& statuses) {
    DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "1");
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        dmi.AddProcessor("CPU" + std::to_string(i + 1), "Xeon", 2400, statuses[i]);
    }
    // The controller ends the run of processors. A processor added to the returned image comes
    // after it, which is how the split case further down gets its separated second one.
    dmi.AddMemoryController(3);
    return dmi;
}

TEST_F(DmiReaderTest, CountsProcessors) {
    const std::vector<uint8_t> all40(40, 0x41);
    const std::vector<uint8_t> all70(70, 0x41);
    // The count takes in each processor structure of the run up to 64, whatever its status. The
    // populated number and the mask need both bits of 0x41, so 0x01 and 0x40 alone do not qualify.
    // The first processor is the exception and counts even with status 0.
    const struct {
        const char* what;
        std::vector<uint8_t> statuses;
        int32_t count;
        int32_t populated;
        uint32_t mask;
    } cases[] = {
        {"two populated", {0x41, 0x41}, 2, 2, 0x3},
        {"second enabled only", {0x41, 0x01}, 2, 1, 0x1},
        {"second populated, disabled", {0x41, 0x40}, 2, 1, 0x1},
        {"first counts whatever its status", {0x00}, 1, 1, 0x1},
        {"gap", {0x41, 0x00, 0x41}, 3, 2, 0x5},
        {"forty: the mask keeps 32 bits", all40, 40, 40, 0xFFFFFFFF},
        {"seventy: 64 at most", all70, 64, 64, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(Open(Processors(c.statuses)), 0);
        EXPECT_EQ(reader_->DetectCPUConut(), c.count);
        EXPECT_EQ(reader_->MaxCpuNum, c.count);
        EXPECT_EQ(reader_->CurrentCpuNum, c.populated);
        // Bit i stands for processor i + 1, so the gap case gives 0x5. Processors after the 32nd
        // raise the populated number but have no bit. The cast makes a full mask compare as
        // 0xFFFFFFFF.
        EXPECT_EQ(static_cast<uint32_t>(reader_->CurrentCpuExist), c.mask);
    }

    // Without processors the count is 0 and the other two keep their values.
    NewReader(Processors({}), DmiBuild::kUser);
    // Stale values are planted before the open to show which of the three fields a run without
    // processors overwrites: MaxCpuNum becomes 0, the others stay.
    reader_->CurrentCpuNum = 2;
    reader_->CurrentCpuExist = 3;
    reader_->MaxCpuNum = 2;
    ASSERT_GE(reader_->DmiOpen(), 0);
    EXPECT_EQ(reader_->DetectCPUConut(), 0);
    EXPECT_EQ(reader_->MaxCpuNum, 0);
    EXPECT_EQ(reader_->CurrentCpuNum, 2);
    EXPECT_EQ(reader_->CurrentCpuExist, 3);

    // Processors that another structure separates are not followed.
    DmiImage split = Processors({0x41});
    split.AddProcessor("CPU2", "Xeon", 2400, 0x41);
    ASSERT_GE(Open(split), 0);
    EXPECT_EQ(reader_->DetectCPUConut(), 1);
}

// Moves the anchor so that the nth structure of the type (0 the first)
// starts `inside` bytes before the end of the segment.
void CutAtSegmentEnd(DmiImage& dmi, int32_t type, int nth, uint32_t inside) {
    ImageMemory memory(dmi.Build());
    DmiReader reader(DmiBuild::kUser, memory, nullptr);
    ASSERT_GE(reader.DmiOpen(), 0);
    const uint8_t* p = reader.GetDmiPtr(type);
    for (int i = 0; i < nth && p != nullptr; ++i) {
        p = reader.FindNextDmiType(p);
    }
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p[0], type);
    const auto fromAnchor = static_cast<uint32_t>(p - reader.dmi_start_ptr);
    dmi.SetAnchorOffset(kDmiSegmentSize - inside - fromAnchor);
}

TEST_F(DmiReaderTest, FieldsPastTheSegmentEndAreUnknown) {
    // The second processor's type and length are inside, its status byte is not.
    DmiImage cpus;
    cpus.AddBiosInfo("MORVATH", "1");
    cpus.AddProcessor("CPU1", "Xeon", 2400, sim::kDmiCpuPopulatedEnabled);
    cpus.AddProcessor("CPU2", "Xeon", 2400, sim::kDmiCpuPopulatedEnabled);
    cpus.SetEndOfTable(false);
    // With 8 bytes inside, the header can be read but the status at offset 0x18 cannot. The
    // processor still adds to the count, yet is treated as not populated: it is missing from the
    // list and its own text is empty.
    CutAtSegmentEnd(cpus, DMI_PROCESSOR, 1, 8);
    ASSERT_GE(Open(cpus), 0);
    EXPECT_EQ(reader_->DetectCPUConut(), 2);
    EXPECT_EQ(reader_->CurrentCpuNum, 1);
    EXPECT_EQ(reader_->CurrentCpuExist, 0x1);
    char text[256];
    EXPECT_EQ(reader_->DetectCPUModule(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "CPU 1: Xeon (2400MHz)");
    EXPECT_EQ(reader_->DetectCPUModule(2, text, sizeof text), 0);
    EXPECT_STREQ(text, "");

    // The second module's size byte is past the end.
    DmiImage modules;
    modules.AddBiosInfo("MORVATH", "1");
    modules.AddMemoryController(6);
    modules.AddMemoryModule("DIMM0", DmiImage::MemorySizeCode(128));
    modules.AddMemoryModule("DIMM1", DmiImage::MemorySizeCode(128));
    modules.SetEndOfTable(false);
    // Eight bytes leave both the socket's string and the size outside, so the line for this module
    // has an empty name and "Not determinable" after the colon.
    CutAtSegmentEnd(modules, DMI_MEMORY_MODULE, 1, 8);
    ASSERT_GE(Open(modules), 0);
    EXPECT_EQ(reader_->DetectMemoryModule(text, sizeof text), 0);
    EXPECT_STREQ(text, R"(Controller: 64-bit ECC\\nDIMM0: 128M\\n: Not determinable)");
}

TEST_F(DmiReaderTest, MemoryText) {
    // The low seven bits of a size are a power of two in megabytes, and bit 7 marks a double bank
    // and is ignored: 0x85 gives 2 to the 5th, 32M. Codes 0x7D to 0x7F are special words, and 31
    // or more is too large to print. In these raw strings the separator is literally two
    // backslashes and an n, not a line break.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, uint8_t>> modules;
        uint8_t method;  // 0: no controller structure
        int32_t result;
        const char* text;
    } cases[] = {
        {"one module, one empty socket",
         {{"DIMM0", 7}, {"DIMM1", 0x7F}},
         6,
         0,
         R"(Controller: 64-bit ECC\\nDIMM0: 128M\\nDIMM1: Not installed)"},
        {"double bank", {{"A", 0x85}}, 5, 0, R"(Controller: 32-bit ECC\\nA: 32M)"},
        {"special sizes",
         {{"A", 0x7D}, {"B", 0x7E}, {"C", 0xFD}},
         3,
         0,
         R"(Controller: None\\nA: Not determinable\\nB: Installed, but no memory has been enabled\\nC: Not determinable)"},
        {"largest size that fits", {{"A", 30}}, 8, 0, R"(Controller: CRC\\nA: 1073741824M)"},
        {"size too large for the number",
         {{"A", 31}, {"B", 0x7C}},
         1,
         0,
         R"(Controller: Other\\nA: Not determinable\\nB: Not determinable)"},
        {"no memory modules", {}, 6, 1, R"(Controller: 64-bit ECC\\n)"},
        {"method out of range", {{"A", 0}}, 9, 0, R"(Controller: \\nA: 1M)"},
        {"no controller", {{"A", 8}}, 0, 0, R"(Controller: \\nA: 256M)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DmiImage dmi;
        dmi.AddBiosInfo("MORVATH", "1");
        if (c.method != 0) {
            dmi.AddMemoryController(c.method);
        }
        for (const auto& [socket, size] : c.modules) {
            dmi.AddMemoryModule(socket, size);
        }
        // LATE must not show up, since the slot ends the run of modules. Without modules it is
        // left out, because it would then be the first one found and the result would no longer be
        // 1.
        if (!c.modules.empty()) {
            dmi.AddSlot("PCI1", 5, 3);  // another type ends the walk
            dmi.AddMemoryModule("LATE", 7);
        }
        ASSERT_GE(Open(dmi), 0);
        char text[512];
        EXPECT_EQ(reader_->DetectMemoryModule(text, sizeof text), c.result);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(DmiReaderTest, TextsStayInsideTheirOutput) {
    DmiImage dmi = StandardBoard();
    for (int i = 0; i < 30; ++i) {
        dmi.AddSlot("PCI-X slot " + std::to_string(i), 6, 4);
    }
    ASSERT_GE(Open(dmi), 0);
    for (std::size_t size : {1u, 2u, 5u, 16u, 150u}) {
        SCOPED_TRACE(size);
        // Eight guard characters follow the size that is passed on. A length below size shows that
        // the NUL lies inside, and intact guards show that nothing was written past it. Size 1
        // leaves room for the NUL alone.
        std::vector<char> buffer(size + 8, '#');
        reader_->DetectMemoryModule(buffer.data(), size);
        EXPECT_LT(std::strlen(buffer.data()), size);
        EXPECT_EQ(std::string(buffer.begin() + size, buffer.end()), "########");
        reader_->DetectPCIBus(buffer.data(), size);
        EXPECT_LT(std::strlen(buffer.data()), size);
        EXPECT_EQ(std::string(buffer.begin() + size, buffer.end()), "########");
        reader_->DetectCPUModule(0, buffer.data(), size);
        EXPECT_LT(std::strlen(buffer.data()), size);
        EXPECT_EQ(std::string(buffer.begin() + size, buffer.end()), "########");
    }
}

TEST_F(DmiReaderTest, ProcessorText) {
    DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "1");
    dmi.AddProcessor("CPU1", "Pentium III", 1266, 0x41);
    dmi.AddProcessor("CPU2", "Pentium III", 1266, 0x00);
    dmi.AddProcessor("CPU3", "Xeon", 2400, 0x41);
    dmi.AddProcessor("CPU4", "Xeon", 2400, 0x40);
    ASSERT_GE(Open(dmi), 0);
    // Index 0 lists the processors that are populated and enabled, each with its number, so CPU 2
    // and CPU 4 are skipped without renumbering CPU 3. Index n gives the nth alone, without the
    // prefix. An existing but unusable processor is a success with empty text; an index outside
    // the run gives 1.
    const struct {
        int32_t index;
        int32_t result;
        const char* text;
    } cases[] = {
        {0, 0, R"(CPU 1: Pentium III (1266MHz)\\nCPU 3: Xeon (2400MHz))"},
        {1, 0, "Pentium III (1266MHz)"},
        {2, 0, ""},
        {3, 0, "Xeon (2400MHz)"},
        {4, 0, ""},
        {5, 1, ""},
        {-1, 1, ""},
    };
    for (const auto& c : cases) {
        // Prefilled to show that the text is cleared even when the result is 1.
        char text[256] = "unchanged";
        EXPECT_EQ(reader_->DetectCPUModule(c.index, text, sizeof text), c.result) << c.index;
        EXPECT_STREQ(text, c.text) << c.index;
    }

    DmiImage empty;
    empty.AddBiosInfo("MORVATH", "1");
    ASSERT_GE(Open(empty), 0);
    char text[256];
    EXPECT_EQ(reader_->DetectCPUModule(0, text, sizeof text), 1);
    EXPECT_EQ(reader_->DetectCPUModule(1, text, sizeof text), 1);
}

TEST_F(DmiReaderTest, SlotText) {
    DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "1");
    // The numbers are width and usage codes. Width 5, 6 and 7 read as 32, 64 and 128 bit; usage 1,
    // 3 and 4 as Other, Available and In use. Codes outside the tables leave their word empty but
    // keep the punctuation, as PCI3 shows.
    dmi.AddSlot("PCI1", 5, 3);
    dmi.AddSlot("PCI2", 6, 4);
    dmi.AddSlot("PCI3", 8, 0);  // out of both tables
    dmi.AddSlot("PCI4", 7, 1);
    ASSERT_GE(Open(dmi), 0);
    char text[256];
    EXPECT_EQ(reader_->DetectPCIBus(text, sizeof text), 0);
    EXPECT_STREQ(
        text,
        R"(PCI1: 32 bit, Available\\nPCI2: 64 bit, In use\\nPCI3: , \\nPCI4: 128 bit, Other)");

    ASSERT_GE(Open(Processors({0x41})), 0);
    // The buffer still holds the slot list from above, so the empty text proves that a run without
    // slots clears it.
    EXPECT_EQ(reader_->DetectPCIBus(text, sizeof text), 1);
    EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace qarn
