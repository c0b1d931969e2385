/*
 * Builds and sends the daemon's outbound alerts as SNMP traps, e-mail and a detached shell
 * command. The settings file fills the community and host words of one shared trap vector, while
 * its e-mail keys move into MIB rows that the mail sender reads back later. A trap takes two
 * steps: the threshold pass fills the event words of TrapArgv, then IssueTrap adds the device name
 * and runs the tool with the community left out of its arguments. Traps and mails go through
 * RunAlertChild, which bounds their time, whereas the shell command is double-forked and left to
 * itself.
 */
#include "agent/traps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "abi/orlo_ioctl.h"
#include "agent/md_rows.h"
#include "common/config.h"
#include "common/exec_command.h"
#include "common/file_replace.h"
#include "common/host_stats.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/snmp_tool.h"
#include "common/sys_log.h"
#include "common/sys_path.h"

namespace qarn {

namespace {

// The vector's texts before the settings and the first event fill it.
constexpr const char* kInitialTrapArgv[kTrapWords] = {
    "snmptrap",
    "-v",
    "1",
    "String",
    "Console",
    kTrapEnterprise,
    "",
    "6",
    "10",
    "",
    "Uninitial OID value",
    "s",
    "test",
    "Uninitial OID value",
    "i",
    "1",
};

TrapArgVector InitialTrapArgv() {
    TrapArgVector v;
    for (int i = 0; i < kTrapWords; ++i) v.word[i] = kInitialTrapArgv[i];
    return v;
}

// The community is held twice, here for TrapCommunity and in the vector for IssueTrap.
// ReadTrapConfFile and ResetTrapArgv set both together; changing one alone would make the daemon's
// queries and its traps use different communities.
std::string g_community = kInitialTrapArgv[kTrapWordCommunity];

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Gives the logical path. ReplaceTrapFile maps it through SysPath itself, while OpenConfFile has
// to be given the mapped one.
std::string TrapConfPath() {
    return std::string(ReadConfPath("ConfPath")) + kTrapConfFile;
}

// The defaults of a new snmp_trap.conf, in file order.
struct TrapConfDefault {
    const char* key;
    const char* value;
};
// ReadTrapConfFile reads a newly made file straight back, so each key here must be one it accepts,
// or the first start would end on an unknown tag.
constexpr TrapConfDefault kTrapConfDefaults[] = {
    {"TrapHostIP", "127.0.0.1"},        {"CommunityString", "zuvi"},
    {"EMailFromAddress", "root"},       {"EMailToAddress", "root@localhost"},
    {"LM78ChassisIntrusionExist", "0"},
};

// Replaces the file at the logical path with `content`, mode 0600 whatever
// the old file had: it holds the community. A temporary file in the same
// directory and a rename, so a reader never sees half a file.
bool ReplaceTrapFile(const std::string& logicalPath, const std::string& content) {
    return ReplaceFile(SysPath(logicalPath), content, 0600);
}

// Each reader has its own texts, so a message tells which of the two passes over the same file met
// the bad line.
const ConfLineErrors kReadTrapConfErrors = {
    kIdentAgent,
    "Error #44(ReadTrapConfFile): Can't find '=' in 80 column!",
    "Error #43(ReadTrapConfFile): Can't find ending symbol in 80 column!",
    false,
};

const ConfLineErrors kReadIntrusionErrors = {
    kIdentAgent,
    "Error #111(ReadChassisIntrusionType): Can't find '=' in 80 column!",
    "Error #110(ReadChassisIntrusionType): Can't find ending symbol in 80 column!",
    false,
};

// Drops from the file every line holding one of the moved e-mail keys and
// keeps the rest, byte for byte and in order.
void RemoveMovedMailLines(const std::string& path, bool fromMoved, bool toMoved) {
    UniqueFile in(OpenConfFile(SysPath(path)));
    if (!in)
        return;
    std::string kept;
    char* line = nullptr;
    std::size_t size = 0;
    ssize_t n;
    // getline reuses one buffer and may move it, so text is valid only until the next call; append
    // copies the bytes, newline included, before that.
    while ((n = ::getline(&line, &size, in.get())) > 0) {
        const std::string_view text(line, static_cast<std::size_t>(n));
        // The key is looked for anywhere in the line, so a line that merely mentions a moved key
        // goes too.
        if (fromMoved && text.find("EMailFromAddress") != std::string_view::npos)
            continue;
        if (toMoved && text.find("EMailToAddress") != std::string_view::npos)
            continue;
        kept.append(text);
    }
    std::free(line);
    in.reset();
    ReplaceTrapFile(path, kept);
}

// An md or drive alert names its device: the prefix of the message row's
// identifier, how the next component numbers the device, and the message for
// a component of three digits or more.
struct DeviceSuffixRule {
    const char* prefix;
    int rowsPerDevice;
    bool mdArray;  // md name, else the file system's mounted device
    const char* tooLong;
};
const DeviceSuffixRule kDeviceSuffixRules[] = {
    {".1.3.6.1.4.1.32473.1.9999.14", 3, true,
     "Error #112(IssueTrap): MD_Status OID include wrong interface number(%s) in {0 ~ 99}!"},
    {".1.3.6.1.4.1.32473.1.9999.16", 2, true,
     "Error #113(IssueTrap): MD_EXIST OID include wrong interface number(%s) in {0 ~ 99}!"},
    {".1.3.6.1.4.1.32473.1.9999.6.3", 3, false,
     "Error #71(IssueTrap): DRIVE RATE OID include wrong interface number(%s) in {0 ~ 99}!"},
    {".1.3.6.1.4.1.32473.1.9999.8", 2, false,
     "Error #72(IssueTrap): DRIVE MOUNT OID include wrong interface number(%s) in {0 ~ 99}!"},
};

// Whether the message identifier names a drive or md device, and its text
// (which may be empty when the device is not known: the suffix still goes on,
// so every alert of these rows has the same form).
bool DeviceTextOf(const std::string& oid, std::string* device) {
    for (const DeviceSuffixRule& rule : kDeviceSuffixRules) {
        const std::size_t len = std::strlen(rule.prefix);
        // The dot after the prefix must match as well, so the rule ending in .8 does not take an
        // identifier that goes on with .80.
        if (oid.compare(0, len, rule.prefix) != 0 || oid.size() <= len || oid[len] != '.')
            continue;
        std::size_t digits = 0;
        while (len + 1 + digits < oid.size() && oid[len + 1 + digits] >= '0' &&
               oid[len + 1 + digits] <= '9')
            ++digits;
        // Three digits or more end the daemon here, which also keeps the stoi below within 0 to
        // 99.
        if (digits >= 3)
            ExitWithMessage(kIdentAgent, ComposeMessage(rule.tooLong, oid.c_str()),
                            PassReplyOnExit::kNone);
        // The device number has to be followed by a further component; an identifier that stops at
        // the number gets no suffix.
        if (digits == 0 || len + 1 + digits >= oid.size() || oid[len + 1 + digits] != '.')
            return false;
        const int n = std::stoi(oid.substr(len + 1, digits));
        // Rows count from 1 and are grouped by device. With three rows per device, row 3 gives 2 /
        // 3 + 1 = 1 and row 4 gives 3 / 3 + 1 = 2.
        const int index = (n - 1) / rule.rowsPerDevice + 1;
        *device = rule.mdArray ? RaidArrayName(index) : std::string(get_fs_info(index, "d"));
        return true;
    }
    return false;
}

}  // namespace

TrapArgVector TrapArgv = InitialTrapArgv();

// Also drops the settings read from the file, so the community and host are placeholders again
// until the next ReadTrapConfFile.
void ResetTrapArgv() {
    TrapArgv = InitialTrapArgv();
    g_community = kInitialTrapArgv[kTrapWordCommunity];
}

// Leaving out the community moves each later word down by one, so the host is at index 3 here and
// the TrapWord positions do not fit the result. Empty words are kept, because snmptrap tells its
// arguments apart by position.
std::vector<std::string> TrapExecArgv() {
    std::vector<std::string> argv;
    argv.reserve(kTrapWords - 1);
    for (int i = 0; i < kTrapWords; ++i)
        if (i != kTrapWordCommunity)
            argv.push_back(TrapArgv.word[i]);
    return argv;
}

// The reference is to the live string, so a later read or reset shows through it.
const std::string& TrapCommunity() {
    return g_community;
}

void CreateTrapFile() {
    const std::string path = TrapConfPath();
    std::string content;
    for (const TrapConfDefault& d : kTrapConfDefaults)
        content += std::string(d.key) + "=" + d.value + ";\n";
    if (!ReplaceTrapFile(path, content))
        ExitWithMessage(kIdentQarn,
                        ComposeNamedMessage("Error #46(CreateTrapFile): Can't open %s!",
                                            "Error #45(CreateTrapFile): Can't open %-80s!", path),
                        PassReplyOnExit::kNone);
}

void ReadTrapConfFile() {
    const std::string path = TrapConfPath();
    UniqueFile fp(OpenConfFile(SysPath(path)));
    // Only a missing file is replaced by the defaults. A file that exists but cannot be opened
    // falls through to the exit below, so its settings are not overwritten.
    if (!fp && errno == ENOENT) {
        CreateTrapFile();
        fp.reset(OpenConfFile(SysPath(path)));
    }
    if (!fp)
        ExitWithMessage(kIdentAgent,
                        ComposeNamedMessage("Error #48(ReadTrapConfFile): Can't open %s!",
                                            "Error #47(ReadTrapConfFile): Can't open %-80s!", path),
                        PassReplyOnExit::kNone);
    // These note which keys were seen, so that a file without e-mail lines causes no rewriting.
    bool fromMoved = false;
    bool toMoved = false;
    ForEachConfLine(fp.get(), kReadTrapConfErrors, [&](const ConfLine& line) {
        if (std::strcmp(line.key, "CommunityString") == 0) {
            g_community = line.value;
            TrapArgv.word[kTrapWordCommunity] = line.value;
        } else if (std::strcmp(line.key, "TrapHostIP") == 0) {
            TrapArgv.word[kTrapWordHost] = line.value;
        } else if (std::strcmp(line.key, "EMailFromAddress") == 0) {
            SetOIDString(kEMailFromOid, line.value);
            fromMoved = true;
        } else if (std::strcmp(line.key, "EMailToAddress") == 0) {
            SetOIDString(kEMailToOid, line.value);
            toMoved = true;
        } else if (std::strcmp(line.key, "LM78ChassisIntrusionExist") != 0) {
            // The chassis key is accepted without being stored, since ReadChassisIntrusionType
            // reads it in a pass of its own; every other unknown key ends the daemon.
            ExitWithMessage(
                kIdentAgent,
                ComposeNamedMessage(
                    "Error #42(ReadTrapConfFile): No such tag(%s) in snmp_trap.conf!",
                    "Error #41(ReadTrapConfFile): No such tag(%-80s) in snmp_trap.conf!", line.key),
                PassReplyOnExit::kNone);
        }
    });
    fp.reset();
    // After a first start with the default file, both flags are set and three lines stay: host,
    // community and chassis. WriteConfFile then saves the moved values.
    if (fromMoved || toMoved) {
        RemoveMovedMailLines(path, fromMoved, toMoved);
        WriteConfFile();
    }
}

void ReadChassisIntrusionType() {
    // Without a hardware block there is nowhere to put the value, and the file is not read.
    if (Segment().hwConf != nullptr)
        ReadChassisIntrusionType(&Segment().hwConf[kLM78ChassisIntrusionExist]);
}

void ReadChassisIntrusionType(int32_t* exist) {
    UniqueFile fp(OpenConfFile(SysPath(TrapConfPath())));
    if (!fp)
        return;
    // Other keys are passed over, and if the key is repeated the last line wins. When it is absent
    // the caller's value stays as it was.
    ForEachConfLine(fp.get(), kReadIntrusionErrors, [exist](const ConfLine& line) {
        if (std::strcmp(line.key, "LM78ChassisIntrusionExist") == 0)
            *exist = ConfValueToInt(line.value);
    });
}

int IssueTrap() {
    std::string device;
    // The suffix goes into the shared vector itself, so the text word must be filled anew before
    // each call or the device would be named twice.
    if (DeviceTextOf(TrapArgv.word[kTrapWordMessageOid], &device))
        TrapArgv.word[kTrapWordText] += " for /dev/" + device;
    const std::string& binDir = GetSnmpdBinPath();
    // The community reaches snmptrap only through its private snmp.conf.
    PrivateSnmpConf conf(TrapArgv.word[kTrapWordVersion], TrapArgv.word[kTrapWordCommunity]);
    if (!conf.ok())
        return -1;
    // The tool is looked up through PATH first and in the configured directory second. conf is a
    // local, so it lasts until the child has ended or been stopped.
    return RunAlertChild(TrapExecArgv(), binDir.empty() ? "" : binDir + "/snmptrap", "",
                         conf.Env());
}

std::string AlertMailText(std::time_t now, std::string_view text) {
    char when[64] = {};
    ::ctime_r(&now, when);
    // The blank line after Subject ends the mail header; the rest is body.
    std::string mail = "Subject: ORLO Alert Message\n\n==== Sender ==== \n  From ORLO\n\n";
    mail += "==== Time ====\n  ";
    // ctime_r ends its text with a newline, so the newline that starts the next heading leaves a
    // blank line between them.
    mail += when;
    mail += "\n==== Description ====\n  ";
    mail += text;
    mail += "\n\n";
    return mail;
}

// No @ is required, so a local name such as the default root passes. A hyphen is refused only in
// first place, where it would start an option.
bool IsPlainMailAddress(std::string_view address) {
    if (address.empty() || address.front() == '-')
        return false;
    for (char c : address) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("._%+-@", c) != nullptr;
        if (!plain)
            return false;
    }
    return true;
}

int SendAlertMail(const char* text) {
    const std::string from = GetOIDString(kEMailFromOid);
    const std::string to = GetOIDString(kEMailToOid);
    // Anything but a plain address could be read by sendmail as an option or
    // a delivery to a file or a program.
    if (!IsPlainMailAddress(from)) {
        WriteSysLog(
            kIdentAgent,
            ComposeMessage(
                "Error #114(SendAlertMail): EMailFromAddress(%s) is not a plain address, alert mail not sent!",
                from.c_str()));
        return -1;
    }
    // The mail text has no To header, so the recipients must follow these four words as arguments.
    std::vector<std::string> argv = {"sendmail", "-f", from, "-bm"};
    std::size_t start = 0;
    // Splits at blanks and skips empty pieces. For "a@x b@y" the first blank is at 3, which gives
    // a@x and start 4; the second piece runs to the end at 7, and start 8 ends the loop.
    while (start < to.size()) {
        const std::size_t blank = to.find(' ', start);
        const std::size_t end = blank == std::string::npos ? to.size() : blank;
        if (end > start) {
            const std::string address = to.substr(start, end - start);
            if (!IsPlainMailAddress(address)) {
                WriteSysLog(
                    kIdentAgent,
                    ComposeMessage(
                        "Error #114(SendAlertMail): EMailToAddress(%s) is not a plain address, alert mail not sent!",
                        address.c_str()));
                // One bad address cancels the mail for all recipients, as the tool is run only
                // after the whole list has passed.
                return -1;
            }
            argv.push_back(address);
        }
        start = end + 1;
    }
    // Still just the four fixed words, so the row was empty or held only blanks.
    if (argv.size() == 4) {
        WriteSysLog(
            kIdentAgent,
            "Error #114(SendAlertMail): EMailToAddress() is not a plain address, alert mail not sent!");
        return -1;
    }
    return RunAlertChild(argv, "", AlertMailText(std::time(nullptr), text));
}

// Handles signals as system() does while it waits, but waits only for a short-lived child in
// between. A result of 0 tells that this child was created, not how the command fared.
int NonBlockSystem(const char* command) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigset_t chld;
    sigset_t oldMask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    // Blocked so that a SIGCHLD handler cannot collect the child before the waitpid below does.
    sigprocmask(SIG_BLOCK, &chld, &oldMask);
    auto restore = [&] {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    };

    const pid_t child = ::fork();
    if (child < 0) {
        restore();
        return -1;
    }
    if (child == 0) {
        // The grandchild is adopted by init once the child has gone, so the
        // daemon never waits for the program.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Ignored signals stay ignored across exec, so without this the program could not be
            // stopped by SIGINT or SIGQUIT.
            sigaction(SIGINT, &oldInt, nullptr);
            sigaction(SIGQUIT, &oldQuit, nullptr);
            // The daemon keeps its timer and request signals blocked; the
            // program must not inherit that.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    pid_t waited;
    // A signal may interrupt the wait; giving up then would leave the child as a zombie.
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child)
        WriteSysLog(kIdentAgent, ComposeMessage("Error #77(NonBlockSystem): Can not waitpid %d !",
                                                static_cast<int>(child)));
    // Comes after the wait, so the old mask and handlers return only once the child has been dealt
    // with.
    restore();
    return 0;
}

}  // namespace qarn
