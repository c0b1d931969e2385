#include "passhandler/pass_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/config.h"
#include "common/daemon_alive.h"
#include "common/message.h"
#include "common/pass_reply.h"
#include "common/program_role.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "passhandler/extension.h"
#include "passhandler/row_index.h"
#include "passhandler/set_dispatch.h"
#include "passhandler/special_oid.h"
#include "passhandler/special_table.h"

namespace qarn {

PassAnswer& PassReplyAnswer() {
    static PassAnswer answer;
    return answer;
}

namespace {

// The option letter of this run ('g', 'n', 's'), or what the parser gave.
constinit int g_passMode = 0;

const char* Arg(int argc, char** argv, int index) {
    return index < argc && argv[index] != nullptr ? argv[index] : "";
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A fixed-size text field of a row, read up to its terminator or its end: the
// segment is shared, so a field may lack its terminator.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}
std::string RowOID(const MibRow& row) {
    return FieldText(row.OID, sizeof row.OID);
}
std::string RowTypeName(const MibRow& row) {
    return FieldText(row.TypeName, sizeof row.TypeName);
}

// A failing SET answers with the word snmpd turns into this SNMP error.
void ChooseSetWord(const char* word) {
    if (g_passMode == 's')
        SetPassReply(word);
}

void AnswerInteger(const std::string& oid, int32_t value) {
    PassAnswer& answer = PassReplyAnswer();
    answer.OID = oid;
    answer.TypeName = "integer";
    answer.Value = value;
    answer.Handled = 1;
}

void AnswerString(const std::string& oid, std::string text) {
    PassAnswer& answer = PassReplyAnswer();
    answer.OID = oid;
    answer.TypeName = "string";
    answer.Text = std::move(text);
    answer.Handled = 1;
}

// Fills the reply from a row that carries a value; false for a group root or
// the end row.
bool AnswerFromRow(const MibRow& row) {
    PassAnswer& answer = PassReplyAnswer();
    switch (row.Access) {
        case kAccessStatus:
        case kAccessThreshold:
        case kAccessPollFreq:
        case kAccessSetting:
        case kAccessTrigger:
            answer.Value = row.Value;
            break;
        case kAccessAlertText:
        case kAccessManagedString:
            answer.Text = RowString(row);
            break;
        default:
            return false;
    }
    answer.OID = RowOID(row);
    answer.TypeName = RowTypeName(row);
    answer.Handled = 1;
    return true;
}

// Answers a request the filter reports absent with its placeholder; false
// for any other result.
bool AnswerPlaceholder(SpecialOIDResult result, const std::string& oid) {
    if (result == kAbsentInteger)
        AnswerInteger(oid, 0);
    else if (result == kAbsentString)
        AnswerString(oid, "");
    else
        return false;
    return true;
}

// snmpd hands a value over without quotes; a quoted one is taken inside them.
std::string StripValueQuotes(const char* text) {
    std::string_view value(text);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The number a SET stores. An integer row takes the whole text as a decimal
// int32 and has none for anything else; a string row, whose range is 0..0,
// takes its leading digits, as a table SET always has.
std::optional<int32_t> SetValueOf(const MibRow& row, const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    const bool overflow = errno == ERANGE || value < INT32_MIN || value > INT32_MAX;
    if (RowTypeName(row) != "integer") {
        if (end == text)
            return 0;
        if (overflow)
            return value < 0 ? INT32_MIN : INT32_MAX;
        return static_cast<int32_t>(value);
    }
    if (end == text || *end != '\0' || overflow)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// WriteConfFile ends the process when orlo.conf cannot be rewritten; the
// value stored just before must not outlive a SET that reports failure.
constinit int32_t* g_unsavedField = nullptr;
constinit int32_t g_unsavedOldValue = 0;

void RestoreUnsavedValue() {
    if (g_unsavedField != nullptr)
        SetIntField(g_unsavedField, g_unsavedOldValue);
}

void StoreAndSave(MibRow& row, int32_t value) {
    static const bool registered = std::atexit(RestoreUnsavedValue) == 0;
    if (!registered)
        ExitWithErrorReply(kSetCommitFailed);
    // Store and save under the request-table lock: the daemon holds it while
    // it fills the segment, and another writer while it saves, so the file
    // written holds a complete table and every value stored before it.
    RequestTableLock lock;
    if (!lock.held())
        ExitWithErrorReply(kSetCommitFailed);
    g_unsavedField = &row.Value;
    g_unsavedOldValue = GetIntField(&row.Value);
    ChooseSetWord(kSetCommitFailed);
    SetIntField(&row.Value, value);
    WriteConfFile();
    g_unsavedField = nullptr;
}

// Prints an answered GET or GETNEXT whole, or nothing when its type word is
// unknown, so that snmpd never reads half an answer.
void PrintAnswer() {
    const PassAnswer& answer = PassReplyAnswer();
    if (answer.TypeName == "integer") {
        std::printf("%s\ninteger\n%d\n", answer.OID.c_str(), answer.Value);
    } else if (answer.TypeName == "string") {
        std::printf("%s\nstring\n%s\n", answer.OID.c_str(), answer.Text.c_str());
    } else {
        ExitWithMessage(kIdentDumb,
                        ComposeMessage("Error #2(Main): Can't find this data type (%s)!",
                                       answer.TypeName.c_str()));
    }
}

}  // namespace

void ExitWithErrorReply(const char* setWord) {
    if (setWord != nullptr)
        ChooseSetWord(setWord);
    PrintPassReply();
    std::fflush(nullptr);
    std::exit(1);
}

void Main(int argc, char** argv) {
    SetProgramRole(ProgramRole::kClient);

    // Only the first option is read, and the arguments are taken by position,
    // so the parser must not reorder them; it must not print either, since
    // snmpd reads standard error as part of the answer.
    opterr = 0;
    g_passMode = argc > 1 ? getopt(argc, argv, "+gns:") : -1;

    // snmpd reads any first line of a GET or GETNEXT as its answer and any
    // first line of a SET but an error word as success: a failed GET or
    // GETNEXT prints nothing, a failed SET an error word.
    SetPassReply(g_passMode == 's' ? kSetCommitFailed : nullptr);

    PassExtension(argc, argv);

    const char* oid = Arg(argc, argv, 2);
    GetPID_IsDaemonAlive();
    SM_InitClient();

    // The option is judged before the OID, whatever the OID's length.
    if (g_passMode != 'g' && g_passMode != 'n' && g_passMode != 's')
        ExitWithMessage(kIdentDumb,
                        ComposeMessage("Error #1(Main): Can't deal with this parameter(-%c)!",
                                       g_passMode > 0 ? g_passMode : '?'));

    // No row has an OID this long; the request is simply not answered.
    if (std::strlen(oid) <= kRequestOIDMax) {
        switch (g_passMode) {
            case 'g':
                GetSpecialTable(oid);
                GetForSNMP(oid);
                break;
            case 'n':
                GetNextForSNMP(oid);
                break;
            case 's':
                SetForSNMP(oid, Arg(argc, argv, 3), StripValueQuotes(Arg(argc, argv, 4)).c_str());
                break;
        }
    }

    if (PassReplyAnswer().Handled == 1) {
        if (g_passMode != 's')
            PrintAnswer();
        // The answer is out, and what exit would still do (detach the
        // segment, close descriptors) the kernel does at the end of the
        // process anyway: a request spends nothing on it.
        std::fflush(nullptr);
        _exit(0);
    }
    ChooseSetWord(kSetNotWritable);
    ExitWithMessage(kIdentDumb,
                    ComposeNamedMessage("Error #71(Main): Can't deal with this OID(%s) !",
                                        "Error #70(Main): Can't deal with this OID(%-80s)!", oid));
}

void GetForSNMP(const char* oid) {
    const SpecialOIDResult result = GetSpecialOID(oid);
    if (AnswerPlaceholder(result, oid))
        return;
    if (result == kComputedText) {
        AnswerString(oid, GetSpecialOIDText());
        return;
    }
    if (result == kComputedInteger) {
        AnswerInteger(oid, GetSpecialOIDValue());
        return;
    }

    // The lookup never returns the end row, since every scan stops there,
    // but a GET that names it is refused like one of a group root.
    const MibRow* row = FindRow(oid);
    if (row == nullptr)
        row = FindEndRowNamed(oid);
    if (row == nullptr)
        return;
    if (!AnswerFromRow(*row))
        ExitWithMessage(
            kIdentDumb,
            ComposeNamedMessage("Error #15(GetForSNMP): Can't deal with this OID(%s) flag!",
                                "Error #14(GetForSNMP): Can't deal with this OID(%-80s) flag!",
                                RowOID(*row)));
}

void GetNextForSNMP(const char* oid) {
    const std::string request(oid);
    const bool instance = EndsWith(request, ".0");
    if (instance) {
        const std::string next = GetNextOID(oid);
        if (AnswerPlaceholder(GetSpecialOID(next.c_str()), next))
            return;
    } else if (AnswerPlaceholder(GetSpecialOID(oid), request + ".0")) {
        // An object whose instance is absent answers that instance's OID:
        // the one a present object answers, and the next after the request.
        return;
    }

    // The first row in table order that holds the request OID or its
    // instance: the row itself answers its Next, the instance answers itself.
    const std::string instanceOID = request + ".0";
    const MibRow* object = FindRow(request.c_str());
    const MibRow* instanceRow = FindRow(instanceOID.c_str());
    if (object != nullptr && (instanceRow == nullptr || object < instanceRow)) {
        const MibRow* next = MibRowAt(object->Next);
        if (next == nullptr)
            return;
        // A group root follows the last row of its group: the walk ends.
        if (!AnswerFromRow(*next))
            ExitWithMessage(kIdentDumb,
                            ComposeNamedMessage(
                                "Error #17(GetNextForSNMP): Can't deal with this OID(%s) flag!",
                                "Error #16(GetNextForSNMP): Can't deal with this OID(%-80s) flag!",
                                RowOID(*next)));
        return;
    }
    if (instanceRow != nullptr && !AnswerFromRow(*instanceRow))
        ExitWithMessage(
            kIdentDumb,
            ComposeNamedMessage("Error #19(GetNextForSNMP): Can't deal with this OID(%s) flag!",
                                "Error #18(GetNextForSNMP): Can't deal with this OID(%-80s) flag!",
                                instanceOID));
}

std::string GetNextOID(const char* oid) {
    std::string key(oid);
    if (!EndsWith(key, ".0"))
        key += ".0";
    const MibRow* row = FindRow(key.c_str());
    const MibRow* next = row != nullptr ? MibRowAt(row->Next) : nullptr;
    if (next == nullptr)
        ExitWithMessage(kIdentDumb,
                        ComposeMessage("Error #35(GetNextOID): Can't find OID(%s)!", key.c_str()));
    return RowOID(*next);
}

MibRow* GetSMOIDAddress(const char* oid) {
    MibRow* row = FindRow(oid);
    if (row == nullptr)
        ExitWithMessage(kIdentDumb,
                        ComposeMessage("Error #40(GetSMOIDAddress): Can't find OID(%s)!", oid));
    return row;
}

void SetForSNMP(const char* oid, const char* type, const char* value) {
    switch (SetSpecialOID(oid, value)) {
        case kSetRefused:
            ExitWithErrorReply(kSetNotWritable);
        case kSetPerformed:
            PassReplyAnswer().Handled = 1;
            return;
        case kSetNotSpecial:
            break;
    }

    MibRow* row = FindRow(oid);
    if (row == nullptr)
        return;
    const std::optional<int32_t> parsed = SetValueOf(*row, value);
    CheckSetTypeRange(*row, type, parsed);
    const int32_t v = *parsed;

    switch (row->Access) {
        case kAccessThreshold:
            StoreAndSave(*row, v);
            break;
        case kAccessSetting:
        case kAccessPollFreq:
            ChooseSetWord(kSetCommitFailed);
            if (SetDispatch(RowOID(*row).c_str(), v) == 1)
                StoreAndSave(*row, v);
            break;
        case kAccessTrigger:
            ChooseSetWord(kSetCommitFailed);
            SetDispatch(RowOID(*row).c_str(), v);
            break;
        default:
            ChooseSetWord(kSetNotWritable);
            ExitWithMessage(
                kIdentDumb,
                ComposeNamedMessage("Error #21(SetForSNMP): Can't deal with this OID(%s) flag!",
                                    "Error #20(SetForSNMP): Can't deal with this OID(%-80s) flag!",
                                    RowOID(*row)));
    }
    PassReplyAnswer().Handled = 1;
}

void CheckSetTypeRange(const MibRow& row, const char* type, std::optional<int32_t> value) {
    const std::string typeName = RowTypeName(row);
    if (typeName != type && (typeName.empty() || typeName[0] != type[0]))
        ExitWithErrorReply(kSetWrongType);
    if (!value || *value < row.Min || *value > row.Max)
        ExitWithErrorReply(kSetWrongValue);
}

}  // namespace qarn
