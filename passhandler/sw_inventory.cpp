/*
 * Lists the host's services, modules, processes, packages and environment as text, and starts,
 * stops or restarts services and modules. CtlSWInfo is the way in: a collector appends
 * colon-separated records, each closed by kRecordMark, and CtlSWInfo hands back the whole text or
 * one page of ten. Packages differ, being lines that their collector pages itself. For the actions
 * the text carries the name in and a result byte out, which SetSWInfoEntry turns into its return
 * value. An action first looks its name up among the installed services or the listed modules, and
 * refuses one that is not there.
 */
#include "passhandler/sw_inventory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "common/exec_command.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "passhandler/special_table.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace qarn {
namespace {

constexpr long kRecordsPerPage = 10;
// Limits how many entries of /etc/xinetd.d swSetServ takes in; names beyond it are not recognised
// as xinetd services.
constexpr std::size_t kMaxXinetdNames = 128;
// Caps both the names handed to an action and each package line.
constexpr std::size_t kMaxName = 255;

void Log(const std::string& text) {
    WriteSysLog(kIdentDumb, text);
}

// Takes the path before SysPath is applied, as the paths in the log messages are.
bool Exists(const std::string& logical) {
    return access(SysPath(logical).c_str(), F_OK) == 0;
}

// --- services

// The description after "description:" of a service file, continued over
// comment lines that end in a backslash or a slash; ends with the mark.
int servdes(const std::string& name, std::string* text, bool xinetd) {
    const std::string logical = (xinetd ? "/etc/xinetd.d/" : "/etc/init.d/") + name;
    std::string file;
    if (!ReadWholeFile(SysPath(logical), &file)) {
        Log(xinetd ? ComposeMessage("Error #2029(servdes): open %s failed!", logical.c_str())
                   : ComposeMessage("Error #2028(servdes): open %s failed!", logical.c_str()));
        return -1;
    }
    // Both views point into the file's text, which therefore has to outlive the loop; the
    // description is a copy.
    std::string_view rest = file;
    std::string_view line;
    std::string description;
    while (NextLine(&rest, &line)) {
        // Only a comment line counts. A file without a description still gets its record closed,
        // with that field empty.
        if (line.empty() || line[0] != '#' || line.find("description:") == std::string_view::npos)
            continue;
        description = line.substr(line.find(':') + 1);
        // The next line is read only after a continuation sign, and the sign is dropped only if
        // there is such a line. "# description: Starts \" followed by "#   the daemon" gives "
        // Starts the daemon".
        while (!description.empty() && (description.back() == '\\' || description.back() == '/') &&
               NextLine(&rest, &line)) {
            description.pop_back();
            // Starting at 1 skips the comment sign, then the blanks after it. A line with nothing
            // more adds an empty piece.
            const std::size_t from = line.find_first_not_of(" \t", 1);
            description += from == std::string::npos ? "" : line.substr(from);
        }
        break;
    }
    *text += description + kRecordMark;
    return 0;
}

// The running state of a System V service as its lock files tell it.
std::string RunningState(const std::string& name) {
    // These three are reported as unknown without looking for a lock file.
    if (name == "firstboot" || name == "microcode_ctl" || name == "rawdevices")
        return "unknown";
    // Its lock has another name and lies outside the subsys directory used for the rest.
    if (name == "spamassassin")
        return Exists("/var/lock/spamd") ? "on" : "off";
    // Asks the script itself: the word "not" in the first line of its status output means off.
    if (name == "wine") {
        std::string out;
        ProgramOutput({SysPath("/etc/init.d/wine"), "status"}, &out);
        return out.substr(0, out.find('\n')).find("not") != std::string::npos ? "off" : "on";
    }
    return Exists("/var/lock/subsys/" + name) ? "on" : "off";
}

// The word after the n-th ':' of the line.
std::string WordAfterColon(const std::string& line, int n) {
    // The column for run level L follows colon L + 1. In "sshd 0:off 1:off 2:on 3:on" and level 3,
    // the fourth colon leads to "on". Too few colons give the empty string.
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = line.find(':', at);
        if (at == std::string::npos)
            return "";
        ++at;
    }
    const std::vector<std::string> w = SplitWords(line.substr(at));
    return w.empty() ? "" : w[0];
}

// Function 1. `names` gets the System V services listed.
int swGetServ(std::string* text, std::vector<std::string>* names) {
    std::string level;
    if (ProgramOutput({"runlevel"}, &level) == -1) {
        Log("Error #2023(swGetServ): popen failed : fpLevel");
        return -1;
    }
    // runlevel prints the previous level and then the current one, as in "N 3", so the second word
    // counts. If it is absent, level 0 is used.
    const std::vector<std::string> levelWords = SplitWords(level);
    const int runLevel = levelWords.size() > 1 ? std::atoi(levelWords[1].c_str()) : 0;
    // Three listings joined in a fixed order: the sorted System V services, the xinetd header, and
    // the sorted indented xinetd entries. The first part drops lines ending in a colon, so the
    // header appears only between the two groups, where the loop below relies on it.
    const std::string list = GetCommandOutput(
        "chkconfig --list | grep \"^[^[:blank:]]\" | grep -v \":$\" | sort;chkconfig --list | "
        "grep -e \"xinetd based\"; chkconfig --list | grep \"^[[:blank:]]\" | sort",
        "qarn_dumb");
    bool xinetdPart = false;
    for (const std::string& line : LineStrings(list)) {
        const std::vector<std::string> w = SplitWords(line);
        if (w.empty())
            continue;
        if (!xinetdPart) {
            // The header of the xinetd services ends the System V part.
            if (w[0] == "xinetd" && w.size() > 1 && w[1] == "based") {
                xinetdPart = true;
                continue;
            }
            *text +=
                w[0] + ":" + RunningState(w[0]) + ":" + WordAfterColon(line, runLevel + 1) + ":";
            // Adds the description and closes the record. A service file that cannot be read ends
            // the whole listing with -1, and its name is not added to the list.
            if (servdes(w[0], text, false) != 0) {
                Log("Error #2026(swGetServ): invoke servdes failed ");
                return -1;
            }
            if (names != nullptr)
                names->push_back(w[0]);
            continue;
        }
        // xinetd entries read "name: state", so the colon is taken off. Having just one state,
        // they repeat it to fill the same fields as a System V record.
        std::string name = w[0];
        if (!name.empty() && name.back() == ':')
            name.pop_back();
        const std::string state = w.size() > 1 ? w[1] : "";
        *text += name + ":" + state + ":" + state + ":";
        if (servdes(name, text, true) != 0) {
            Log("Error #2027(swGetServ): invoke servdes failed ");
            return -1;
        }
    }
    return 0;
}

// --- modules

std::string KernelRelease() {
    utsname u{};
    return uname(&u) == 0 ? u.release : "";
}

// The name after the last '/' of a path word, up to its first '.'.
std::string ModuleNameOf(const std::string& word) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole word is used.
    // "kernel/drivers/net/e1000.ko" becomes "e1000".
    const std::string base = word.substr(word.rfind('/') + 1);
    return base.substr(0, base.find('.'));
}

// Dependencies and description of a module: 0 filled, 1 when modinfo knows
// no file for it, -1 when modules.dep or modinfo cannot be read.
int depdes(const std::string& module, std::string* deps, std::string* description) {
    // The callers give up only on a negative result; with 1 they still write the module's record,
    // its dependencies and description empty.
    const std::string release = KernelRelease();
    const std::string depLogical = "/lib/modules/" + release + "/modules.dep";
    std::string dep;
    if (!ReadWholeFile(SysPath(depLogical), &dep)) {
        Log("Error #2013(depdes): popen failed: moddep");
        return -1;
    }
    std::string info;
    if (ProgramOutput({"modinfo", module}, &info) == -1) {
        Log("Error #2014(depdes): popen failed : modinfo");
        return -1;
    }
    const std::vector<std::string> infoLines = LineStrings(info);
    const std::vector<std::string> first =
        infoLines.empty() ? std::vector<std::string>{} : SplitWords(infoLines[0]);
    // modinfo pads its keys: "filename:       /lib/modules/...".
    if (first.size() < 2 || first[0] != "filename:")
        return 1;
    const std::string path = first[1];
    for (const std::string& line : infoLines) {
        // Only a line that starts with the key counts, and the first such line is taken.
        if (line.rfind("description:", 0) == 0) {
            const std::size_t from = line.find_first_not_of(" \t", std::strlen("description:"));
            *description = from == std::string::npos ? "" : line.substr(from);
            break;
        }
    }
    // Entries name the module's path, whole or from the release's directory.
    const std::string moduleDir = "/lib/modules/" + release + "/";
    // For release R, "/lib/modules/R/kernel/fs/ext3.ko" shortens to "kernel/fs/ext3.ko". A path
    // outside that directory stays whole, and both comparisons below are then the same.
    const std::string relative =
        path.rfind(moduleDir, 0) == 0 ? path.substr(moduleDir.size()) : path;
    const std::vector<std::string> lines = LineStrings(dep);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find(':') == std::string::npos ||
            (line.rfind(path + ":", 0) != 0 && line.rfind(relative + ":", 0) != 0))
            continue;
        std::vector<std::string> names;
        std::string rest = line.substr(line.find(':') + 1);
        // A lone backslash word means the entry goes on in the next line. Stepping the outer index
        // here is harmless, since the outer loop is left once the entry is complete.
        // "kernel/fs/ext3.ko: kernel/fs/jbd.ko" yields "jbd".
        for (;;) {
            bool continued = false;
            for (const std::string& w : SplitWords(rest)) {
                if (w == "\\")
                    continued = true;
                else if (ModuleNameOf(w) != module)
                    names.push_back(ModuleNameOf(w));
            }
            if (!continued || ++i >= lines.size())
                break;
            rest = lines[i];
        }
        for (const std::string& n : names) *deps += (deps->empty() ? "" : " ") + n;
        break;
    }
    return 0;
}

// Loaded modules from /proc/modules, in name order.
int lsmod(std::string* text, std::vector<std::string>* names) {
    std::string modules;
    if (!ReadWholeFile(ProcPath("/proc/modules"), &modules)) {
        Log("Error #2016(lsmod): popen fail : lsmod");
        return -1;
    }
    std::vector<std::string> lines = LineStrings(modules);
    // Each line begins with the module's name, so sorting whole lines sorts the names.
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) {
        const std::vector<std::string> w = SplitWords(line);
        // The third word is the use count, which goes into the record after the 1 that marks a
        // loaded module.
        if (w.size() < 3)
            continue;
        std::string deps, description;
        if (depdes(w[0], &deps, &description) < 0) {
            Log("Error #2017(lsmod): invoke function failed: depdes");
            return -1;
        }
        *text += w[0] + ":1:" + std::to_string(std::atoi(w[2].c_str())) + ":" + deps + ":" +
                 description + kRecordMark;
        names->push_back(w[0]);
    }
    return 0;
}

// The drivers the PCI id table names for the host's cards that are not loaded.
int lspci(std::string* text, std::vector<std::string>* names) {
    std::string table;
    // The second table is tried only if the first cannot be read.
    if (!ReadWholeFile(SysPath("/usr/share/hwdata/pcitable"), &table) &&
        !ReadWholeFile(SysPath("/usr/share/kudzu/pcitable"), &table)) {
        Log("Error #2019(lspci): fopen failed : pcitable");
        return -1;
    }
    std::string listing;
    if (ProgramOutput({"lspci", "-n"}, &listing) == -1) {
        Log("Error #2018(lspci): popen fail : lspci");
        return -1;
    }
    const std::vector<std::string> tableLines = LineStrings(table);
    for (const std::string& line : LineStrings(listing)) {
        // "00:03.0 Class 0200: 8086:100e" or "00:03.0 0200: 8086:100e".
        const std::vector<std::string> w = SplitWords(line);
        std::string ids;
        // Skips the slot and takes the first word of nine characters with a colon in the fifth
        // place. "8086:100e" fits, while "0200:" is too short, so both listing styles work.
        for (std::size_t k = 1; k < w.size() && ids.empty(); ++k)
            if (w[k].size() == 9 && w[k][4] == ':')
                ids = w[k];
        if (ids.empty())
            continue;
        // The table writes the ids in hexadecimal with a tab between them: "8086:100e" is looked
        // up as 0x8086, tab, 0x100e.
        const std::string key = "0x" + ids.substr(0, 4) + "\t0x" + ids.substr(5, 4);
        std::string driver;
        for (const std::string& t : tableLines) {
            if (t.find(key) == std::string::npos)
                continue;
            // The driver is the first quoted field. The search ends at the first line with the
            // key, whether or not it has such a field.
            const std::size_t open = t.find('"');
            const std::size_t close = open == std::string::npos ? open : t.find('"', open + 1);
            if (close != std::string::npos)
                driver = t.substr(open + 1, close - open - 1);
            break;
        }
        // `names` already holds the loaded modules, so a driver in use is left out, and so is one
        // that an earlier card has added. Table values that contain a blank are not taken as
        // drivers.
        if (driver.empty() || driver.find(' ') != std::string::npos || driver == "unknown" ||
            driver == "ignore" || std::find(names->begin(), names->end(), driver) != names->end())
            continue;
        names->push_back(driver);
        std::string deps, description;
        if (depdes(driver, &deps, &description) < 0) {
            Log("Error #2020(lspci): invoke depdes failed");
            return -1;
        }
        *text += driver + ":0:0:" + deps + ":" + description + kRecordMark;
    }
    return 0;
}

// Function 2. `names` gets every module and driver listed.
int swGetMod(std::string* text, std::vector<std::string>* names) {
    if (lsmod(text, names) != 0) {
        Log("Error #2037(swGetMod): invoke function failed: lsmod");
        return -1;
    }
    if (lspci(text, names) != 0) {
        Log("Error #2036(swGetMod): invoke function failed: lspci");
        return -1;
    }
    return 0;
}

// --- processes, packages, environment

int GetProc(std::string* text) {
    std::string ps;
    if (ProgramOutput({"ps", "-eo", "fname,pid,pcpu,pmem,stat"}, &ps) == -1) {
        Log("Error #2021(GetProc): popen failed : fpProc");
        return -1;
    }
    const std::vector<std::string> lines = LineStrings(ps);
    // Starts at 1 because the first line of ps holds the column headings.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> w = SplitWords(lines[i]);
        if (w.size() < 5)
            continue;
        *text += w[0] + ":" + std::to_string(std::atoi(w[1].c_str())) + ":" + w[2] + ":" + w[3] +
                 ":" + w[4] + kRecordMark;
    }
    return 0;
}

int swGetRpm(std::string* text, long page) {
    const std::string list = GetCommandOutput(
        "rpm -qa --queryformat '%{NAME}:%{version}:%{installtime:date}\\n' | sort", "qarn_dumb");
    const std::vector<std::string> lines = LineStrings(list);
    const std::size_t first =
        page == 0 ? 0 : static_cast<std::size_t>(kRecordsPerPage * (page - 1));
    const std::size_t last =
        page == 0 ? lines.size() : std::min(lines.size(), first + kRecordsPerPage);
    for (std::size_t i = first; i < last; ++i) *text += lines[i].substr(0, kMaxName) + "\n";
    return 0;
}

// Values a read community may see; every other variable shows its name only.
bool IsShownVariable(std::string_view name) {
    static constexpr std::string_view kShown[] = {"PATH", "HOME",  "LANG", "TZ",
                                                  "TERM", "SHELL", "USER", "LOGNAME"};
    return name.rfind("LC_", 0) == 0 ||
           std::find(std::begin(kShown), std::end(kShown), name) != std::end(kShown);
}

int swGetEnv(std::string* text) {
    if (environ == nullptr) {
        Log("Error #2011(swGetEnv): environ pointer NULL");
        return -1;
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        // One entry without an equals sign ends the collection as a failure, and CtlSWInfo then
        // returns an empty text.
        if (eq == std::string_view::npos) {
            Log("Error #2035(CtlSWInfo): environ pointer exceed");
            return -1;
        }
        const std::string_view name = entry.substr(0, eq);
        *text += std::string(name) + ":" +
                 (IsShownVariable(name) ? std::string(entry.substr(eq + 1)) : "") + kRecordMark;
    }
    return 0;
}

// --- actions

bool ExitedZero(int status) {
    // A program that could not be run, was ended by a signal or exited with another status counts
    // as failed.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int swSetServ(const std::string& name, int32_t op) {
    // The name becomes part of a path under /etc/init.d, so a slash must not lead out of that
    // directory.
    if (name.empty() || name.find('/') != std::string::npos)
        return -1;
    std::vector<std::string> xinetd;
    if (DIR* dir = opendir(SysPath("/etc/xinetd.d").c_str())) {
        // Entries starting with a dot are passed over. If the directory cannot be opened the list
        // stays empty, and the name is looked for among the System V services instead.
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.' && xinetd.size() < kMaxXinetdNames)
                xinetd.emplace_back(e->d_name);
        closedir(dir);
    }
    if (std::find(xinetd.begin(), xinetd.end(), name) != xinetd.end()) {
        // Indexed by the distance from kSWStart, so start, stop and restart need consecutive
        // values in this order. The range check has to come before the lookup.
        static const char* const kStates[] = {"on", "off", "reset"};
        if (op < kSWStart || op > kSWRestart)
            return -1;
        // The double dash ends the options, so a name that begins with a dash is still read as a
        // name.
        const std::vector<std::string> argv = {"chkconfig", "--", name, kStates[op - kSWStart]};
        if (!ExitedZero(ExecProgram(argv))) {
            Log(ComposeMessage("Error #2032(swSetServ): system(3) failed : %s",
                               ("chkconfig -- " + name + " " + kStates[op - kSWStart]).c_str()));
            return -1;
        }
        // xinetd has to restart to take up the changed setting. If that fails the result is -1,
        // though chkconfig has already made the change.
        if (!ExitedZero(ExecProgram({SysPath("/etc/init.d/xinetd"), "restart"}))) {
            Log("Error #2033(swSetServ): xinetd restart failed!");
            return -1;
        }
        return 0;
    }
    // Only the names are used; the listing text is dropped.
    std::string listing;
    std::vector<std::string> services;
    swGetServ(&listing, &services);
    if (std::find(services.begin(), services.end(), name) == services.end())
        return -1;
    static const char* const kActions[] = {"start", "stop", "restart"};
    // An operation out of range gives null, which is tested before any program is run and logged
    // as an empty word.
    const char* action = op >= kSWStart && op <= kSWRestart ? kActions[op - kSWStart] : nullptr;
    if (action == nullptr || !ExitedZero(ExecProgram({SysPath("/etc/init.d/" + name), action}))) {
        Log(ComposeMessage("Error #2034(swSetServ): %s %s failed!", action ? action : "",
                           name.c_str()));
        return -1;
    }
    return 0;
}

int RunModuleCommand(const char* command, const std::string& name) {
    if (ExitedZero(ExecProgram({command, name})))
        return 0;
    Log(ComposeMessage("Error #2030(swSetMod): system(3) failed : %s",
                       (std::string(command) + " " + name).c_str()));
    return -1;
}

int swSetMod(const std::string& name, int32_t op) {
    // Slashes and blanks are refused before the name is used as an argument of insmod or rmmod.
    if (name.empty() || name.find_first_of("/ \t") != std::string::npos || name.size() > kMaxName)
        return -1;
    std::string listing;
    std::vector<std::string> modules;
    // The list also holds drivers that are not loaded, which makes it possible to start one.
    swGetMod(&listing, &modules);
    if (std::find(modules.begin(), modules.end(), name) == modules.end())
        return -1;
    switch (op) {
        case kSWStart:
            return RunModuleCommand("insmod", name);
        case kSWStop:
            return RunModuleCommand("rmmod", name);
        case kSWRestart:
            // The module is inserted only once it has been removed. If the insertion then fails,
            // the result is -1 and the module stays unloaded.
            return RunModuleCommand("rmmod", name) == 0 ? RunModuleCommand("insmod", name) : -1;
        default:
            return 0;
    }
}

// The page of a collection: ten records, each with its mark.
std::string PageOf(const std::string& all, long page) {
    // Holds the position just after each record's mark, which is two characters long. The end of
    // one record is thus the start of the next.
    std::vector<std::size_t> ends;
    for (std::size_t at = all.find(kRecordMark); at != std::string::npos;
         at = all.find(kRecordMark, at + 2))
        ends.push_back(at + 2);
    const long count = static_cast<long>(ends.size());
    // With 25 records page 3 passes, since 30 - 10 = 20 is below 25, and page 4 is refused because
    // 30 is not.
    if (page < 1 || kRecordsPerPage * page - kRecordsPerPage >= count) {
        Log(ComposeMessage("Error #2020(CtlSWInfo): Can't find page: %ld!", page));
        return "";
    }
    const std::size_t first = static_cast<std::size_t>(kRecordsPerPage * (page - 1));
    const std::size_t begin = first == 0 ? 0 : ends[first - 1];
    // For page 3 of 25 records, first is 20 and the smaller of 25 and 30 makes 24 the last one, so
    // the cut runs from ends[19] to ends[24].
    const std::size_t last = std::min(ends.size(), first + kRecordsPerPage) - 1;
    return all.substr(begin, ends[last] - begin);
}

}  // namespace

void CtlSWInfo(int32_t function, int32_t operation, std::string* text, long page) {
    // The whole list has no pages, so any other page number is refused and the text is left as it
    // came.
    if (operation == kSWWholeList && page != 0) {
        Log("Error #2007(CtlSWInfo): page number crash gettotalpage ");
        return;
    }
    // Packages leave here, so the size limit further down does not apply to them.
    if (function == kSWPackages) {
        text->clear();
        swGetRpm(text, page);
        return;
    }
    if (function == kSWSetService || function == kSWSetModule) {
        // The name is copied out first because the result byte overwrites the first character of
        // the same text. An empty text gets one character so that this byte has a place.
        const std::string name = text->substr(0, kMaxName);
        const int result =
            function == kSWSetService ? swSetServ(name, operation) : swSetMod(name, operation);
        if (text->empty())
            text->push_back('\0');
        (*text)[0] = result == 0 ? '\1' : '\0';
        return;
    }
    std::string all;
    std::vector<std::string> names;
    int result;
    switch (function) {
        case kSWServices:
            result = swGetServ(&all, nullptr);
            break;
        case kSWModules:
            result = swGetMod(&all, &names);
            break;
        case kSWProcesses:
            result = GetProc(&all);
            break;
        case kSWEnvironment:
            result = swGetEnv(&all);
            break;
        default:
            // Returns before the text is cleared, so the caller's text is unchanged, while a
            // failed collector leaves it empty.
            Log("Error #2009(CtlSWInfo): unknown function");
            return;
    }
    text->clear();
    if (result != 0)
        return;
    // Measured on the whole collection, so one that is too long gives no text even if a single
    // page was asked for. A length equal to the limit is refused too.
    if (all.size() >= kSWBufferSize) {
        Log("Error #2010(CtlSWInfo): buffer overflow : cAllInfo");
        return;
    }
    *text = page == 0 ? all : PageOf(all, page);
}

int SetSWInfoEntry(const char* oid, const char* name) {
    // Reads components 10 and 11, counted from 0: for .1.3.6.1.4.1.32473.1.9999.19.5.1.0 these are
    // 5 and 1.
    const long f = std::atol(GetOIDSubString(oid, 11, 1).c_str());
    const long op = std::atol(GetOIDSubString(oid, 12, 1).c_str());
    // Keeps the listing functions out: they would return a listing in the text, not the result
    // byte tested below.
    if (f != kSWSetService && f != kSWSetModule)
        return 1;
    std::string text = std::string(name).substr(0, kMaxName);
    CtlSWInfo(static_cast<int32_t>(f), static_cast<int32_t>(op), &text, 0);
    // Both actions set the first character to \1 or \0, so what is tested here is the result and
    // not a remnant of the name.
    return !text.empty() && text[0] == '\1' ? 0 : 1;
}

}  // namespace qarn
