// The request-time objects: rows a model or hardware configuration lacks
// answer a placeholder, others are computed at request time; all through
// qarn_dumb run as snmpd runs it.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/shared_segment.h"
#include "sim/dmi_image.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/passhandler/set_fixture.h"

namespace qarn::test {
namespace {

// The helpers here arrange state that qarn_dumb, run as a separate process, then finds:
// configuration words and backplane words are written straight into the shared segment, while
// capabilities are changed by switching the model. A change therefore takes effect at the next
// Get, and it stays in place until the same test overwrites it.
class SpecialOIDTest : public SetActionTest {
  public:
    // Used by the cases' arrangements.
    using PassHandlerTest::Row;
    void SetWord(int word, int32_t value) { Segment().hwConf[word] = value; }
    // Both indexes count from 0 and neither is range-checked, so callers must keep to records and
    // words that exist.
    void SetBPWord(int record, int word, int32_t value) {
        // The table is addressed in bytes: word 6 of record 2 lies at 2 * kBPConfSize + 24.
        // Copying four bytes avoids assuming that the address is aligned for an int32_t.
        std::memcpy(Segment().backplaneTable + record * kBPConfSize + word * 4, &value, 4);
    }
    // A model whose capability word is (or is not) 0; false when none is.
    bool UseCap(int32_t ModelCaps::*cap, bool zero) {
        // Comparing the two truth values lets one predicate serve both directions: with zero true
        // it accepts a model whose capability is 0, with zero false one whose capability is
        // anything else. The pointer to member is what lets the rules below share this helper.
        return UseModel([cap, zero](const ModelCaps& c) { return (c.*cap == 0) == zero; });
    }
    // The answer; the log is read each time, as a full syslog queue would
    // hold the next program up.
    std::string Get(const std::string& oid) {
        const std::string out = Dumb({"-g", oid}).out;
        AllMessages();
        return out;
    }
};

// One masking rule: `absent` arranges the segment and model so that the rule
// holds (true) or not (false); false when no model can make it so.
struct MaskCase {
    // The test appends ".0" for the instance and also asks for the object as it stands, so a
    // suffix given here would be doubled.
    std::string object;  // without ".0"
    // Chooses the form of both the stored row and the placeholder: an empty string when true, the
    // integer 0 when false.
    bool text;
    // Called with true first and with false afterwards. A false result fails the test in the first
    // call, but in the second it merely records that no model has the part.
    std::function<bool(SpecialOIDTest&, bool absent)> arrange;
};

// Each rule is tried both ways over a row whose value differs from the placeholder, so that a
// placeholder can't be mistaken for the row or the reverse. While masked, the object answers with
// and without ".0"; once unmasked, just the instance answers, from its row.
TEST_F(SpecialOIDTest, MaskedObjectsAnswerPlaceholdersAndOthersTheirRows) {
    using T = SpecialOIDTest;
    // The returned lambda copies w because it is called long after this factory has returned; a
    // reference would dangle by then. The same holds for cap and bay.
    auto word = [](int w) {
        return [w](T& t, bool absent) {
            t.SetWord(w, absent ? 0 : 1);
            return true;
        };
    };
    // Passing absent on as zero makes a capability of 0 mean that the part is missing. UseCap's
    // false travels back to the loop, which needs it to find the parts no model has.
    auto cap = [](int32_t ModelCaps::*c) {
        return [c](T& t, bool absent) { return t.UseCap(c, absent); };
    };
    // Subtree .8.N uses record N - 2: .8.2 reads record 0 and .8.5 reads record 3.
    auto bay = [](int record, int w) {
        return [record, w](T& t, bool absent) {
            t.SetBPWord(record, w, absent ? 0 : 1);
            return true;
        };
    };
    // clang-format off
    const std::vector<MaskCase> cases = {
        {E(".2.11"),    false, word(kLM78VCORE1Connect)},
        {E(".2.16"),    false, word(kLM78VCORE2Connect)},
        {E(".17.1"),    false, word(kLM78Fan1Connect)},
        {E(".17.34"),   false, word(kLM78Fan1Connect + 11)},
        {E(".8.2.12"),  false, cap(&ModelCaps::bBPPlus5V)},
        {E(".8.5.17"),  false, cap(&ModelCaps::bBPPlus12V)},
        {E(".8.3.28"),  false, cap(&ModelCaps::bBPLEDFan)},
        {E(".8.4.22"),  false, cap(&ModelCaps::bBPFan1Speed)},
        {E(".8.2.25"),  false, cap(&ModelCaps::bBPFan2Speed)},
        {E(".8.2.29"),  false, cap(&ModelCaps::bBPFan1Status)},
        {E(".8.2.30"),  false, cap(&ModelCaps::bBPFan2Status)},
        {E(".8.3.6"),   true,  bay(1, 0)},
        {E(".8.2.32"),  false, bay(0, 4)},
        {E(".8.3.35"),  false, bay(1, 5)},
        {E(".8.4.38"),  false, bay(2, 6)},
        {E(".8.5.41"),  false, bay(3, 7)},
        {E(".8.2.44"),  false, bay(0, 8)},
        {E(".8.5.53"),  false, bay(3, 9)},
        {E(".16.2.1"),  true,  cap(&ModelCaps::bFruMB)},
        {E(".16.2.15"), true,  cap(&ModelCaps::bFruMB)},
        {E(".16.3.4"),  true,  cap(&ModelCaps::bFruRiser)},
        {E(".16.4.8"),  true,  cap(&ModelCaps::bFruBP1)},
        {E(".16.5.5"),  true,  cap(&ModelCaps::bFruBP2)},
        {E(".16.6.4"),  true,  cap(&ModelCaps::bFru67)},
        {E(".16.7.8"),  true,  cap(&ModelCaps::bFru68)},
        {E(".16.8.9"),  true,  cap(&ModelCaps::bFruPowerPanel)},
        {E(".16.9.13"), true,  cap(&ModelCaps::bFruPower1)},
        {E(".16.10.9"), true,  cap(&ModelCaps::bFruPower2)},
        // Word 1 and the model's switch both count.
        {E(".4.4"),     false, [](T& t, bool absent) {
             // The word is held at 1 in both calls, so the capability alone decides this case.
             t.SetWord(kLM78ChassisIntrusionExist, 1);
             return t.UseCap(&ModelCaps::bChassisIntrusion, absent);
         }},
        {E(".4.4"),     false, [](T& t, bool absent) {
             // The mirror case: the model is held at one that has the switch, and the word alone
             // decides.
             t.SetWord(kLM78ChassisIntrusionExist, absent ? 0 : 1);
             return t.UseCap(&ModelCaps::bChassisIntrusion, false);
         }},
        // The fan speed grade is masked while the fan is switched off.
        {E(".8.2.48"),  false, [](T& t, bool absent) {
             // The switch is a row of the same subtree, not a configuration word. Here 1 masks and
             // 0 does not; the next case pairs 1 with 2, so a test for a nonzero switch would fail
             // there.
             t.Row(E(".8.2.49.0")).Value = absent ? 1 : 0;
             return true;
         }},
        {E(".8.5.48"),  false, [](T& t, bool absent) {
             t.Row(E(".8.5.49.0")).Value = absent ? 1 : 2;
             return true;
         }},
    };
    // clang-format on
    std::vector<std::string> unmaskable;
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.object);
        const std::string instance = c.object + ".0";
        // The row's own value, so that a rule that does not hold shows.
        if (c.text)
            SetOIDString(instance.c_str(), "stored");
        else
            Row(instance).Value = 77;

        // A failure here ends the whole test, since a placeholder check means nothing while the
        // part is still present.
        ASSERT_TRUE(c.arrange(*this, true));
        // The answer must repeat the OID in the form it was asked for, with or without ".0".
        for (const std::string& request : {instance, c.object})
            EXPECT_EQ(Get(request), c.text ? StringAnswer(request, "") : IntegerAnswer(request, 0))
                << request;

        // The list gathered here is compared exactly at the end, so a model that gains one of
        // these parts, or loses the last instance of another, shows up as a difference.
        if (!c.arrange(*this, false)) {
            unmaskable.push_back(c.object);  // no model has this part
            continue;
        }
        // The stored value coming back also proves that masking changed the answer and left the
        // row alone.
        EXPECT_EQ(Get(instance),
                  c.text ? StringAnswer(instance, "stored") : IntegerAnswer(instance, 77));
        // Without ".0" there is no row to fall back to.
        EXPECT_EQ(Get(c.object), "");
    }
    // The FRU records no model has.
    EXPECT_EQ(unmaskable,
              (std::vector<std::string>{E(".16.6.4"), E(".16.7.8"), E(".16.9.13"), E(".16.10.9")}));
}

TEST_F(SpecialOIDTest, ConfigurationWordsAreAnsweredFromTheSegment) {
    // Each word gets 100 plus its own index, so an answer tells which word was read: 115 can come
    // from word 15 alone. The model word is left out and tried separately below.
    for (int w = 0; w < kHwConfWords; ++w)
        if (w != kSystemModel)
            SetWord(w, 100 + w);
    // Keys .1.1.3.1 and .1.1.4.1 share word 16, and .1.1.3.2 and .1.1.4.2 share word 17. Key
    // .5.1.7 is the sum of those two, 116 + 117 = 233.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {X(".1.1.1.1"), 100},  {X(".1.1.1.2"), 101},     {X(".1.1.2.1"), 104},
        {X(".1.1.2.12"), 115}, {X(".1.1.3.1"), 116},     {X(".1.1.3.2"), 117},
        {X(".1.1.4.1"), 116},  {X(".1.1.4.2"), 117},     {X(".1.3.1"), 121},
        {X(".1.1.3.3"), 126},  {X(".1.1.3.11"), 134},    {X(".1.1.5.1"), 135},
        {X(".1.1.4.3"), 136},  {X(".5.1.7"), 116 + 117},
    };
    for (const auto& [object, value] : cases) {
        // Unlike an unmasked row object, these answer without ".0" too, as no row is involved.
        for (const std::string& request : {object + ".0", object}) {
            SCOPED_TRACE(request);
            EXPECT_EQ(Get(request), IntegerAnswer(request, value));
        }
    }
    // Outside the ranges the keys are no objects.
    EXPECT_EQ(Get(X(".1.1.2.13.0")), "");
    // Keys 3 to 11 map to words 26 to 34, so 12 is the first key past the range.
    EXPECT_EQ(Get(X(".1.1.3.12.0")), "");

    SetWord(kSystemModel, 13);
    EXPECT_EQ(Get(X(".1.2.1.0")), IntegerAnswer(X(".1.2.1.0"), 13));
    // Both processors present.
    SetWord(kLM78VCORE1Connect, 1);
    SetWord(kLM78VCORE2Connect, 1);
    // The answer is the sum of both connect words, here 1 + 1.
    EXPECT_EQ(Get(X(".5.1.7.0")), IntegerAnswer(X(".5.1.7.0"), 2));
}

TEST_F(SpecialOIDTest, RemapStateFollowsTheRequestTable) {
    // A daemon that ignores the signal leaves the request pending.
    ReplaceDaemon(true);
    // One look makes the SET give up quickly. It exits with 1, yet its entry stays pending, which
    // is the state the GETs below need.
    SetLooks(1);
    EXPECT_EQ(Dumb({"-s", E(".8.3.50.0"), "integer", "1"}).ExitCode(), 1);
    // The SET on .8.3.50 belongs to the second backplane, so .10.2 alone reports 1; the other
    // three show that the pending function is told apart.
    for (int b = 1; b <= 4; ++b) {
        const std::string oid = X(".10." + std::to_string(b) + ".0");
        EXPECT_EQ(Get(oid), IntegerAnswer(oid, b == 2 ? 1 : 0));
    }
    {
        RequestServer daemonEnd;
        // The server works in the background, so the block stays open until it has seen the entry;
        // leaving sooner could end it with the request still pending.
        EXPECT_TRUE(WaitFor([&] { return !daemonEnd.Seen().empty(); }));
    }
    EXPECT_EQ(Get(X(".10.2.0")), IntegerAnswer(X(".10.2.0"), 0));
}

TEST_F(SpecialOIDTest, DmiObjectsReadTheBiosTableOrAnswerEmpty) {
    // The first five line up by position with the expected texts below; the sixth, the slot list,
    // is checked apart.
    const std::vector<std::string> objects = {X(".3.1.0"), X(".3.2.0"),  X(".3.3.0"),
                                              X(".3.4.0"), X(".17.1.0"), X(".17.3.0")};
    // No table: the empty string, never the row.
    for (const std::string& oid : objects) EXPECT_EQ(Get(oid), StringAnswer(oid, "")) << oid;

    sim::DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "QB62.1.07");
    dmi.AddSystemInfo("MORVATH", "Bristan-N", "1.0", "BN21-000417");
    dmi.AddBaseBoard("MORVATH", "QB-62");
    dmi.AddMemoryController(6);
    dmi.AddMemoryModule("DIMM0", sim::DmiImage::MemorySizeCode(256));
    dmi.AddSlot("PCI1", 6, 4);
    // The image must be in place before the GETs, as each run of qarn_dumb reads the table anew.
    ASSERT_TRUE(dmi.WriteMemFile(root_.Real("/dev/mem")));
    // The last text is a raw literal, so it holds two backslash characters before the n, where the
    // table replies of other objects have one.
    const std::vector<std::string> texts = {"Bristan-N", "BN21-000417", "QB62.1.07", "QB-62",
                                            R"(Controller: 64-bit ECC\\nDIMM0: 256M)"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(Get(objects[i]), StringAnswer(objects[i], texts[i]));
    const std::string slots = Get(X(".17.3.0"));
    EXPECT_NE(slots.find("PCI1"), std::string::npos) << slots;
}

TEST_F(SpecialOIDTest, EnterpriseRootIsAnErrorAndThePeerRecordDescribesTheHost) {
    for (const std::string& oid :
         {std::string(".1.3.6.1.4.1.32473"), std::string(".1.3.6.1.4.1.32473.0")}) {
        for (const char* mode : {"-g", "-n"}) {
            const RunResult r = Dumb({mode, oid});
            EXPECT_EQ(r.ExitCode(), 1) << mode << " " << oid;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
    }
    // No console here: not running, version 0, port 0.
    char host[256] = {};
    // One byte less than the buffer keeps the final zero, so the name is terminated even if it was
    // cut.
    gethostname(host, sizeof host - 1);
    const std::string record = Get(E(".9998.1.0"));
    // Searching backwards from position 0 can match nowhere but at the start, which makes this a
    // prefix test. The fields between the two checked parts are left open.
    EXPECT_EQ(record.rfind(E(".9998.1.0") + "\nstring\n1|0|", 0), 0u) << record;
    EXPECT_NE(record.find(std::string("|100|") + host + "|0|0\n"), std::string::npos) << record;
    utsname u{};
    uname(&u);
    EXPECT_EQ(Get(E(".9998.2")),
              StringAnswer(E(".9998.2"), std::string("Unknow distribution (") + u.release + ")"));
}

TEST_F(SpecialOIDTest, GetNextOntoAMaskedObjectAnswersItsPlaceholder) {
    SetOIDString(E(".8.2.6.0").c_str(), "stored");
    // Both masks are set while the rows hold other values, so a GETNEXT that found the next row
    // but skipped the masking would print "stored" or 77.
    SetBPWord(0, 0, 0);
    SetWord(kLM78VCORE1Connect, 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {E(".8.2.5.0"), StringAnswer(E(".8.2.6.0"), "")},
        {E(".2.10.0"), IntegerAnswer(E(".2.11.0"), 0)},
        {E(".2.11"), IntegerAnswer(E(".2.11.0"), 0)},
    };
    Row(E(".2.11.0")).Value = 77;
    // The reply names the successor, not the OID asked for. From .2.11 without ".0" the successor
    // is .2.11.0 itself.
    for (const auto& [request, answer] : cases)
        EXPECT_EQ(Dumb({"-n", request}).out, answer) << request;
    // No restart or reload is needed: the next run sees the word and answers from the row again.
    SetBPWord(0, 0, 1);
    EXPECT_EQ(Dumb({"-n", E(".8.2.5.0")}).out, StringAnswer(E(".8.2.6.0"), "stored"));
}

}  // namespace
}  // namespace qarn::test
