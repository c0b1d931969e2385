/*
 * Runs qarn_dumb as a child process, finds rows in the segment this process has attached, and
 * returns each logged message once by counting those already handed out.
 */
#include "tests/passhandler/pass_fixture.h"

#include "common/shared_segment.h"

namespace qarn::test {

RunResult PassHandlerTest::Dumb(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ProgramPath("qarn_dumb")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

MibRow& PassHandlerTest::Row(const std::string& oid) {
    MibRow* row = FindMibRow(oid.c_str());
    if (row == nullptr) {
        ADD_FAILURE() << "no row " << oid;
        // Static, so that the reference stays valid after the return.
        static MibRow none{};
        return none;
    }
    return *row;
}

std::vector<LoggedMessage> PassHandlerTest::AllMessages() {
    std::vector<LoggedMessage> all = log_.Messages();
    std::vector<LoggedMessage> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
}

std::vector<std::string> PassHandlerTest::DumbMessages() {
    std::vector<std::string> texts;
    // This uses up messages of other identities too; a later AllMessages will not return them.
    for (const LoggedMessage& m : AllMessages())
        if (m.identity == "qarn_dumb")
            texts.push_back(m.text);
    return texts;
}

}  // namespace qarn::test
