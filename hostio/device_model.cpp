/*
 * Keeps a simulated set of md arrays, SCSI and IDE disks, mounts and injected errors in a text
 * file under QARN_ROOT. EditDeviceModel takes a file lock, parses that text into a DeviceModel,
 * hands it to the caller's function and saves the result. Saving writes the model first and then,
 * when QARN_PROC is set, the mdstat, scsi and mounts files rendered from it. Each save rebuilds
 * the text from the parsed struct, so ParseModel and FormatModel have to agree on kinds and keys.
 * With QARN_ROOT unset or empty, edits and saves do nothing.
 */
#include "hostio/device_model.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "abi/host_ioctl.h"
#include "common/file_replace.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "platform/unique_fd.h"

namespace qarn {
namespace {

constexpr char kModelLogical[] = "/hostio/model";

// --- names

// clang-format off
struct BlockNameRow { const char* prefix; char firstLetter; int32_t major; int32_t firstMinor; int32_t count; int32_t step; };
// A row covers count disks of one major, step minors apart; the minors in between are partitions.
// Major 65, minor 17 falls in the second row: 17 / 16 gives disk 1, the letter after 'q', and 17 %
// 16 gives partition 1, so "sdr1". The lookup stops at the first row with a matching major, so a
// major must not have two rows.
constexpr BlockNameRow kBlockNames[] = {
    {"sd", 'a', 8,  0, 16, 16},  // sda..sdp
    {"sd", 'q', 65, 0, 10, 16},  // sdq..sdz
    {"hd", 'a', 3,  0, 2,  64},  // hda, hdb
    {"hd", 'c', 22, 0, 2,  64},  // hdc, hdd
};
// clang-format on
constexpr int kScsiNames = 26;

// --- one record a line: "kind key=value ...", values with blanks and
// backslashes escaped as /proc/mounts escapes them.

std::string Escape(const std::string& s) {
    // A blank becomes \040, so the value remains one word when the line is split again. The
    // backslash has to be escaped too, or a value that holds the text \040 would come back as a
    // blank.
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\\' || c == '\t' || c == '\n' || c == '=') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound makes sure that three characters follow the backslash. When they are not all
        // octal digits, the backslash is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 &&
                std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

using Fields = std::map<std::string, std::string>;

// The line is split into words before values are unescaped, so an escaped blank cannot end a
// value. A word without an equals sign is kept with an empty value, and a repeated key keeps its
// last value.
Fields ParseFields(std::string_view words) {
    Fields f;
    for (std::string_view word; NextWord(&words, &word);) {
        const std::string tok(word);
        const std::size_t eq = tok.find('=');
        if (eq == std::string::npos)
            f[tok] = "";
        else
            f[tok.substr(0, eq)] = Unescape(tok.substr(eq + 1));
    }
    return f;
}

// Taking a key also removes it, so what is left in f after all the takes are the keys the caller
// does not know. Base 0 reads 0x10 as 16 and 010 as 8. The fallback is for a missing key alone: a
// value that is not a number gives 0.
int32_t TakeInt(Fields& f, const char* key, int32_t fallback) {
    auto it = f.find(key);
    if (it == f.end())
        return fallback;
    const int32_t v = static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 0));
    f.erase(it);
    return v;
}

// Sector counts need the wider type: 3000000000 sectors would not fit in an int32_t.
int64_t TakeLong(Fields& f, const char* key, int64_t fallback) {
    auto it = f.find(key);
    if (it == f.end())
        return fallback;
    const int64_t v = std::strtoll(it->second.c_str(), nullptr, 0);
    f.erase(it);
    return v;
}

std::string TakeText(Fields& f, const char* key, const std::string& fallback) {
    auto it = f.find(key);
    if (it == f.end())
        return fallback;
    std::string v = it->second;
    f.erase(it);
    return v;
}

void Put(std::string* out, const char* key, int64_t v) {
    *out += ' ' + std::string(key) + '=' + std::to_string(v);
}
void Put(std::string* out, const char* key, const std::string& v) {
    *out += ' ' + std::string(key) + '=' + Escape(v);
}
// Keys go out unescaped because ParseFields cut them from single words ahead of the equals sign,
// so they hold neither blanks nor that sign.
void PutExtra(std::string* out, const Fields& extra) {
    for (const auto& [k, v] : extra) *out += ' ' + k + '=' + Escape(v);
}

// Gives "0:0:2:0" for host 0, channel 0, id 2, lun 0. A "part" line names its disk by this text
// and ParseModel compares it literally, so writer and reader must both use this function.
std::string AddressOf(const ModelDisk& d) {
    return std::to_string(d.host) + ":" + std::to_string(d.channel) + ":" + std::to_string(d.id) +
           ":" + std::to_string(d.lun);
}

// The first word of a line selects the record, and missing keys take the fallbacks given here.
// Blank lines and lines starting with '#' are skipped without being stored, so they do not survive
// the next save.
DeviceModel ParseModel(std::string_view text) {
    DeviceModel m;
    for (std::string_view line; NextLine(&text, &line);) {
        std::string_view ls = line;
        std::string_view kind;
        if (!NextWord(&ls, &kind) || kind[0] == '#')
            continue;
        if (kind == "form") {
            std::string_view v;
            NextWord(&ls, &v);
            // Any word other than "current", or none at all, selects the 2.4 form.
            m.form = v == "current" ? MdstatForm::kCurrent : MdstatForm::k24;
            continue;
        }
        if (kind == "mdversion") {
            std::string_view v;
            NextWord(&ls, &v);
            m.versionEinval = v == "einval";
            continue;
        }
        Fields f = ParseFields(ls);
        if (kind == "array") {
            ModelArray a;
            a.minor = TakeInt(f, "minor", 0);
            a.level = TakeInt(f, "level", 1);
            a.layout = TakeInt(f, "layout", 0);
            a.chunk = TakeInt(f, "chunk", 65536);
            a.raidDisks = TakeInt(f, "raid_disks", 2);
            a.size = TakeInt(f, "size", 0);
            a.super = TakeText(f, "super", "0.90");
            a.running = TakeInt(f, "running", 1) != 0;
            a.superblock = TakeInt(f, "superblock", 1) != 0;
            // -1 stands for no resync running, while 0 is one that has just begun; RenderMdstat
            // tests for >= 0. The same holds for recovery.
            a.resync = TakeInt(f, "resync", -1);
            a.recovery = TakeInt(f, "recovery", -1);
            a.delayed = TakeInt(f, "delayed", 0) != 0;
            // This copy has to follow every Take call above. A key still in f would be written
            // twice by FormatModel, once as a known field and once as an extra.
            a.extra = f;
            m.arrays.push_back(a);
        } else if (kind == "member") {
            const int32_t minor = TakeInt(f, "array", 0);
            ModelMember mem;
            mem.slot = TakeInt(f, "slot", 0);
            mem.major = TakeInt(f, "major", 0);
            mem.minor = TakeInt(f, "minor", 0);
            mem.raidDisk = TakeInt(f, "raid_disk", 0);
            mem.state = TakeInt(f, "state", 0);
            // The array must already have been read: a member that comes before its array, or
            // names an unknown minor, is dropped.
            if (ModelArray* a = m.FindArray(minor))
                a->members.push_back(mem);
        } else if (kind == "disk") {
            ModelDisk d;
            d.host = TakeInt(f, "host", 0);
            d.channel = TakeInt(f, "channel", 0);
            d.id = TakeInt(f, "id", 0);
            d.lun = TakeInt(f, "lun", 0);
            d.present = TakeInt(f, "present", 1) != 0;
            d.attached = TakeInt(f, "attached", 1) != 0;
            d.name = TakeText(f, "name", "");
            d.sectors = TakeLong(f, "sectors", 0);
            // The fallback is the value the new ModelDisk already holds, so a missing key keeps
            // the struct's own default. The model and rev below work the same way.
            d.vendor = TakeText(f, "vendor", d.vendor);
            d.model = TakeText(f, "model", d.model);
            d.rev = TakeText(f, "rev", d.rev);
            d.extra = f;
            m.disks.push_back(d);
        } else if (kind == "part") {
            const std::string address = TakeText(f, "disk", "");
            ModelPartition p;
            p.number = TakeInt(f, "number", 1);
            p.start = TakeLong(f, "start", 0);
            p.size = TakeLong(f, "size", 0);
            p.type = TakeText(f, "type", "83");
            p.boot = TakeInt(f, "boot", 0) != 0;
            // The partition follows its disk in the file: the last disk with
            // that address owns it.
            for (auto it = m.disks.rbegin(); it != m.disks.rend(); ++it) {
                // Two disks can share an address, because InsertDisk adds one beside a disk that
                // is still attached. Searching from the end finds the one whose "disk" line was
                // read most recently.
                if (AddressOf(*it) == address) {
                    it->partitions.push_back(p);
                    break;
                }
            }
        } else if (kind == "ide") {
            ModelIdeDisk d;
            d.name = TakeText(f, "name", "");
            d.version = TakeInt(f, "version", d.version);
            d.smartSupported = TakeInt(f, "supported", 1) != 0;
            d.smartEnabled = TakeInt(f, "enabled", 1) != 0;
            d.flushExt = TakeInt(f, "flushext", 0) != 0;
            d.word83 = TakeInt(f, "word83", -1);
            d.attributes = TakeText(f, "attrs", "");
            d.checksumDelta = TakeInt(f, "spoil", 0);
            d.enables = TakeInt(f, "enables", 0);
            m.ideDisks.push_back(d);
        } else if (kind == "mount") {
            ModelMount mt;
            mt.device = TakeText(f, "device", "");
            mt.dir = TakeText(f, "dir", "");
            mt.type = TakeText(f, "type", "ext3");
            m.mounts.push_back(mt);
        } else if (kind == "inject") {
            ModelInjection inj;
            inj.op = TakeText(f, "op", "");
            inj.path = TakeText(f, "path", "");
            inj.error = TakeInt(f, "errno", 0);
            inj.count = TakeInt(f, "count", 1);
            m.injections.push_back(inj);
        } else {
            // A line of unknown kind is kept word for word, so a save does not lose it, though
            // FormatModel moves it to the end of the file.
            m.otherLines.emplace_back(line);
        }
    }
    return m;
}

// The order of the output matters to ParseModel: members directly follow their array and
// partitions their disk, since a child line is attached to a parent already read. A field added to
// a record needs a Put here and a matching Take there, or it is lost at the next edit.
std::string FormatModel(const DeviceModel& m) {
    std::string out;
    out += std::string("form ") + (m.form == MdstatForm::kCurrent ? "current" : "2.4") + '\n';
    out += std::string("mdversion ") + (m.versionEinval ? "einval" : "0.90.0") + '\n';
    for (const ModelArray& a : m.arrays) {
        out += "array";
        Put(&out, "minor", a.minor);
        Put(&out, "level", a.level);
        Put(&out, "layout", a.layout);
        Put(&out, "chunk", a.chunk);
        Put(&out, "raid_disks", a.raidDisks);
        Put(&out, "size", a.size);
        Put(&out, "super", a.super);
        Put(&out, "running", a.running ? 1 : 0);
        Put(&out, "superblock", a.superblock ? 1 : 0);
        Put(&out, "resync", a.resync);
        Put(&out, "recovery", a.recovery);
        Put(&out, "delayed", a.delayed ? 1 : 0);
        PutExtra(&out, a.extra);
        out += '\n';
        for (const ModelMember& mem : a.members) {
            out += "member";
            Put(&out, "array", a.minor);
            Put(&out, "slot", mem.slot);
            Put(&out, "major", mem.major);
            Put(&out, "minor", mem.minor);
            Put(&out, "raid_disk", mem.raidDisk);
            Put(&out, "state", mem.state);
            out += '\n';
        }
    }
    for (const ModelDisk& d : m.disks) {
        out += "disk";
        Put(&out, "host", d.host);
        Put(&out, "channel", d.channel);
        Put(&out, "id", d.id);
        Put(&out, "lun", d.lun);
        Put(&out, "present", d.present ? 1 : 0);
        Put(&out, "attached", d.attached ? 1 : 0);
        // An empty name is left out, and ParseModel's fallback turns the missing key back into an
        // empty string.
        if (!d.name.empty())
            Put(&out, "name", d.name);
        Put(&out, "sectors", d.sectors);
        Put(&out, "vendor", d.vendor);
        Put(&out, "model", d.model);
        Put(&out, "rev", d.rev);
        PutExtra(&out, d.extra);
        out += '\n';
        for (const ModelPartition& p : d.partitions) {
            out += "part";
            Put(&out, "disk", AddressOf(d));
            Put(&out, "number", p.number);
            Put(&out, "start", p.start);
            Put(&out, "size", p.size);
            Put(&out, "type", p.type);
            Put(&out, "boot", p.boot ? 1 : 0);
            out += '\n';
        }
    }
    for (const ModelIdeDisk& d : m.ideDisks) {
        out += "ide";
        Put(&out, "name", d.name);
        Put(&out, "version", d.version);
        Put(&out, "supported", d.smartSupported ? 1 : 0);
        Put(&out, "enabled", d.smartEnabled ? 1 : 0);
        Put(&out, "flushext", d.flushExt ? 1 : 0);
        // -1 is written like any other number and is also the fallback on reading, so an unset
        // value survives the round trip.
        Put(&out, "word83", d.word83);
        if (!d.attributes.empty())
            Put(&out, "attrs", d.attributes);
        Put(&out, "spoil", d.checksumDelta);
        Put(&out, "enables", d.enables);
        out += '\n';
    }
    for (const ModelMount& mt : m.mounts) {
        out += "mount";
        Put(&out, "device", mt.device);
        Put(&out, "dir", mt.dir);
        Put(&out, "type", mt.type);
        out += '\n';
    }
    for (const ModelInjection& inj : m.injections) {
        out += "inject";
        Put(&out, "op", inj.op);
        if (!inj.path.empty())
            Put(&out, "path", inj.path);
        Put(&out, "errno", inj.error);
        Put(&out, "count", inj.count);
        out += '\n';
    }
    for (const std::string& line : m.otherLines) out += line + '\n';
    return out;
}

// Writes through a temporary file and a rename, so a reader never sees half.
void WriteWhole(const std::string& path, const std::string& text) {
    // The temporary file sits beside its target because rename replaces a file atomically only
    // within one filesystem. The process id keeps two processes from writing the same temporary
    // file.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    {
        UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!out)
            return;
        WriteAll(out.get(), text.data(), text.size());
    }
    // The block above ends the life of the descriptor before the new file takes the final name.
    std::rename(tmp.c_str(), path.c_str());
}

void MakeParents(const std::string& path) {
    // Starting at 1 skips the leading slash. Only text before a slash is made into a directory, so
    // "/a/b/c" creates "/a" and "/a/b" but leaves "c" to the caller. A directory that already
    // exists makes mkdir fail, which is harmless here.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// --- rendering

const char* PersonalityName(int32_t level) {
    switch (level) {
        case -1:
            return "linear";
        case 0:
            return "raid0";
        case 1:
            return "raid1";
        case 4:
            return "raid4";
        case 5:
            return "raid5";
        case 6:
            return "raid6";
        default:
            return "unknown";
    }
}

bool MemberListed(const ModelMember& m) {
    // A member with device number 0:0 marks an empty slot, so it is left out just like a removed
    // one.
    return (m.state & kMdDiskRemoved) == 0 && (m.major != 0 || m.minor != 0);
}

bool MemberUp(const ModelMember& m) {
    // Being active is not enough: a member counts as up only when it is also in sync and not
    // faulty.
    return (m.state & kMdDiskFaulty) == 0 && (m.state & kMdDiskActive) != 0 &&
           (m.state & kMdDiskSync) != 0;
}

void RenderProgress(std::string* out, const ModelArray& a, int32_t permille, const char* what) {
    // The bar has 20 steps of 50 permille each. For 126 permille, x is 2, so it shows two '=', the
    // '>' and 18 dots, and the figure reads 12.6%.
    const int32_t x = permille / 50;
    *out += "      [";
    for (int32_t i = 0; i < x; ++i) *out += '=';
    *out += '>';
    for (int32_t i = 0; i < 20 - x; ++i) *out += '.';
    // For level 5 the progress counts blocks of one member, not of the array: a size of 2000 on 3
    // disks gives 2000 / 2 = 1000. The check for more than one disk prevents a division by zero.
    // The 64-bit type keeps total * permille from overflowing.
    const int64_t total = a.raidDisks > 1 && a.level == 5 ? a.size / (a.raidDisks - 1) : a.size;
    char buf[160];
    std::snprintf(buf, sizeof buf, "]  %s =%3d.%d%% (%lld/%lld) finish=2.3min speed=6873K/sec\n",
                  what, permille / 10, permille % 10,
                  static_cast<long long>(total * permille / 1000), static_cast<long long>(total));
    *out += buf;
}

}  // namespace

// --- names

std::string ScsiDiskName(int index) {
    if (index < 0 || index >= kScsiNames)
        return "";
    return std::string("sd") + static_cast<char>('a' + index);
}

bool ScsiDiskNumbers(const std::string& name, int32_t* major, int32_t* minor) {
    // Only whole disks with one letter match; "sda1" fails on its length. On failure the two
    // outputs are left untouched.
    if (name.size() != 3 || name.compare(0, 2, "sd") != 0 || name[2] < 'a' || name[2] > 'z')
        return false;
    // The first 16 letters belong to major 8 and the rest to major 65, with 16 minors a disk. So
    // "sdb" is 8:16, and "sdr", index 17, is 65:16. This has to agree with the "sd" rows of
    // kBlockNames.
    const int index = name[2] - 'a';
    *major = index < 16 ? 8 : 65;
    *minor = (index % 16) * 16;
    return true;
}

std::string BlockDeviceName(int32_t major, int32_t minor) {
    // A negative minor would give a negative quotient or remainder below, and with it a wrong
    // letter or partition number.
    if (minor < 0)
        return "";
    for (const BlockNameRow& row : kBlockNames) {
        if (row.major != major)
            continue;
        const int32_t disk = (minor - row.firstMinor) / row.step;
        const int32_t part = (minor - row.firstMinor) % row.step;
        if (disk >= row.count)
            return "";
        std::string name = std::string(row.prefix) + static_cast<char>(row.firstLetter + disk);
        // Remainder 0 is the whole disk. Major 8, minor 20 gives disk 1 and remainder 4, so
        // "sdb4".
        return part == 0 ? name : name + std::to_string(part);
    }
    return "";
}

// --- the model

ModelArray* DeviceModel::FindArray(int32_t minor) {
    for (ModelArray& a : arrays)
        if (a.minor == minor)
            return &a;
    return nullptr;
}

ModelDisk* DeviceModel::FindDisk(int32_t host, int32_t channel, int32_t id, int32_t lun) {
    for (ModelDisk& d : disks)
        if (d.host == host && d.channel == channel && d.id == id && d.lun == lun)
            return &d;
    return nullptr;
}

ModelDisk* DeviceModel::FindDiskByName(const std::string& name) {
    // Detached disks are passed over, so their names count as free when AddDisk looks for one.
    for (ModelDisk& d : disks)
        if (d.attached && d.name == name)
            return &d;
    return nullptr;
}

ModelIdeDisk* DeviceModel::FindIdeDisk(const std::string& name) {
    for (ModelIdeDisk& d : ideDisks)
        if (d.name == name)
            return &d;
    return nullptr;
}

ModelDisk& DeviceModel::AddDisk(int32_t host, int32_t channel, int32_t id, int32_t lun,
                                int64_t sectors) {
    ModelDisk d;
    d.host = host;
    d.channel = channel;
    d.id = id;
    d.lun = lun;
    d.sectors = sectors;
    // The new disk takes the lowest free letter: with sda and sdc attached it becomes sdb. When
    // all 26 names are in use, the name stays empty.
    for (int i = 0; i < kScsiNames; ++i) {
        const std::string name = ScsiDiskName(i);
        if (FindDiskByName(name) == nullptr) {
            d.name = name;
            break;
        }
    }
    disks.push_back(d);
    // The reference points into disks, so use it before disks are added or removed again.
    return disks.back();
}

void DeviceModel::AddMember(int32_t minor, const std::string& disk, int32_t part,
                            int32_t raidDisk) {
    ModelArray* a = FindArray(minor);
    int32_t major = 0;
    int32_t first = 0;
    if (a == nullptr || !ScsiDiskNumbers(disk, &major, &first))
        return;
    ModelMember m;
    // The slot is the number of members so far, which is the number mdstat shows in brackets.
    // Members that failed still count, as FailMember keeps them in the list.
    m.slot = static_cast<int32_t>(a->members.size());
    m.major = major;
    // Partition 1 of sdb is 16 + 1 = 17 on major 8; part 0 would name the whole disk.
    m.minor = first + part;
    m.raidDisk = raidDisk;
    m.state = kMdDiskActive | kMdDiskSync;
    a->members.push_back(m);
}

void DeviceModel::PullDisk(const std::string& name) {
    // Only present is cleared. The disk stays attached, so it keeps its name and its entry in the
    // rendered scsi list.
    if (ModelDisk* d = FindDiskByName(name))
        d->present = false;
}

ModelDisk& DeviceModel::InsertDisk(int32_t host, int32_t channel, int32_t id, int32_t lun,
                                   int64_t sectors) {
    // The new disk takes the place of one the SCSI layer has let go.
    std::erase_if(disks, [&](const ModelDisk& d) {
        // A disk still attached at this address is kept, even one already pulled, and the new disk
        // then stands beside it in the list.
        return !d.attached && d.host == host && d.channel == channel && d.id == id && d.lun == lun;
    });
    ModelDisk d;
    d.host = host;
    d.channel = channel;
    d.id = id;
    d.lun = lun;
    d.sectors = sectors;
    // Until attached is set, the new disk has no name, FindDiskByName cannot find it and
    // RenderProcScsi leaves it out.
    d.attached = false;
    disks.push_back(d);
    return disks.back();
}

void DeviceModel::FailMember(int32_t minor, int32_t major, int32_t devMinor) {
    if (ModelArray* a = FindArray(minor)) {
        for (ModelMember& m : a->members) {
            // Assigning the faulty bit alone also clears active and sync, so the member no longer
            // counts as up. It remains listed, with "(F)" after it.
            if (m.major == major && m.minor == devMinor && MemberListed(m))
                m.state = kMdDiskFaulty;
        }
    }
}

void DeviceModel::Inject(const std::string& op, const std::string& path, int32_t error,
                         int32_t count) {
    injections.push_back({op, path, error, count});
}

std::string DeviceModelPath() {
    const char* root = std::getenv("QARN_ROOT");
    // The empty path is the signal that there is no model; DeviceModelPresent, SaveDeviceModel and
    // EditDeviceModel each test for it. It keeps the model from being written on a host without a
    // fixture root.
    if (root == nullptr || *root == '\0')
        return "";
    return SysPath(kModelLogical);
}

bool DeviceModelPresent() {
    const std::string path = DeviceModelPath();
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

DeviceModel LoadDeviceModel() {
    std::string text;
    // A model that cannot be read comes back as a default one, so the first edit can start from
    // nothing.
    if (!ReadWholeFile(DeviceModelPath(), &text))
        return {};
    return ParseModel(text);
}

void SaveDeviceModel(const DeviceModel& model) {
    const std::string path = DeviceModelPath();
    if (path.empty())
        return;
    // Takes no lock itself. A caller that loads, changes and saves on its own can overwrite
    // another process's edit; EditDeviceModel holds the lock across all three steps.
    MakeParents(path);
    WriteWhole(path, FormatModel(model));
    // The rendered files go only to a fixture procfs, never the host's.
    const char* proc = std::getenv("QARN_PROC");
    if (proc == nullptr || *proc == '\0')
        return;
    const std::string mdstat = ProcPath("/proc/mdstat");
    const std::string scsi = ProcPath("/proc/scsi/scsi");
    const std::string mounts = ProcPath("/proc/mounts");
    // The scsi path is the deepest of the three, so creating its parents also creates the
    // directories above it.
    MakeParents(scsi);
    // Each file is replaced on its own, so a reader can briefly see a new mdstat next to old
    // mounts.
    WriteWhole(mdstat, RenderMdstat(model));
    WriteWhole(scsi, RenderProcScsi(model));
    WriteWhole(mounts, RenderMounts(model));
}

void EditDeviceModel(const std::function<void(DeviceModel&)>& change) {
    const std::string path = DeviceModelPath();
    if (path.empty())
        return;
    MakeParents(path);
    // The lock has its own file because saving renames a new file over the model, and a lock on
    // the old one would not stop a process that opens the new one.
    UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock)
        ::flock(lock.get(), LOCK_EX);
    // The load must come after the lock, or a change saved by another process in between would be
    // lost. The lock lasts as long as the descriptor, so it covers the save. The function passed
    // in must not call EditDeviceModel: the second flock would wait for the first without end.
    DeviceModel model = LoadDeviceModel();
    change(model);
    SaveDeviceModel(model);
}

std::string RenderMdstat(const DeviceModel& model) {
    const bool current = model.form == MdstatForm::kCurrent;
    std::string out = current ? "Personalities : [raid1] [raid6] [raid5] [raid4] \n"
                              : "Personalities : [raid1] [raid5] \n";
    if (!current)
        out += "read_ahead 1024 sectors\n";
    // The driver lists the newest array first.
    for (auto it = model.arrays.rbegin(); it != model.arrays.rend(); ++it) {
        const ModelArray& a = *it;
        out += "md" + std::to_string(a.minor) + " : " + (a.running ? "active" : "inactive");
        if (a.running)
            out += std::string(" ") + PersonalityName(a.level);
        // Members are listed newest first as well. Slot 0 on 8:1 and slot 1 on 8:17 give " sdb1[1]
        // sda1[0]".
        for (auto m = a.members.rbegin(); m != a.members.rend(); ++m) {
            if (!MemberListed(*m))
                continue;
            out += ' ' + BlockDeviceName(m->major, m->minor) + '[' + std::to_string(m->slot) + ']';
            // Faulty is tested first, since a failed member is not active either and would
            // otherwise be shown as a spare. The 2.4 form does not mark spares.
            if ((m->state & kMdDiskFaulty) != 0)
                out += "(F)";
            else if (current && (m->state & kMdDiskActive) == 0)
                out += "(S)";
        }
        out += "\n      " + std::to_string(a.size) + " blocks";
        if (current && a.super != "0.90")
            out += " super " + a.super;
        // An inactive array ends after its size: it has no level, member map or progress line.
        if (!a.running) {
            out += '\n';
            if (current)
                out += '\n';
            continue;
        }
        if (a.level == 4 || a.level == 5 || a.level == 6)
            out += " level " + std::to_string(a.level) + ", " + std::to_string(a.chunk / 1024) +
                   "k chunk, algorithm " + std::to_string(a.layout);
        else if (a.level == 0)
            out += ' ' + std::to_string(a.chunk / 1024) + "k chunks";
        // Levels 0 and -1 have no redundancy, so they get no member map.
        if (a.level != 0 && a.level != -1) {
            int32_t up = 0;
            std::string pattern;
            // The map goes by raidDisk, not by slot or list order. Two raid disks with only the
            // first up give "[2/1] [U_]"; a position with no member counts as down.
            for (int32_t r = 0; r < a.raidDisks; ++r) {
                bool slotUp = false;
                for (const ModelMember& m : a.members)
                    slotUp = slotUp || (m.raidDisk == r && MemberUp(m));
                up += slotUp ? 1 : 0;
                pattern += slotUp ? 'U' : '_';
            }
            out += " [" + std::to_string(a.raidDisks) + '/' + std::to_string(up) + "] [" + pattern +
                   ']';
        }
        out += '\n';
        // One status line is written, and the order decides which: a recovery hides a resync, a
        // running resync hides a delayed one, and only an idle array shows the bitmap or blank
        // line.
        if (a.recovery >= 0)
            RenderProgress(&out, a, a.recovery, "recovery");
        else if (a.resync >= 0)
            RenderProgress(&out, a, a.resync, "resync");
        else if (a.delayed)
            out += "      \tresync=DELAYED\n";
        else if (current)
            out += "      bitmap: 0/1 pages [0KB], 65536KB chunk\n";
        else
            out += "      \n";
        if (current)
            out += '\n';
    }
    out += "unused devices: <none>\n";
    return out;
}

std::string RenderProcScsi(const DeviceModel& model) {
    std::string out = "Attached devices: \n";
    for (const ModelDisk& d : model.disks) {
        if (!d.attached)
            continue;
        char buf[256];
        std::snprintf(buf, sizeof buf, "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n", d.host,
                      d.channel, d.id, d.lun);
        out += buf;
        // Width and precision together pad short texts and cut long ones, so the columns stay
        // fixed and the line fits in buf whatever the model file holds.
        std::snprintf(buf, sizeof buf, "  Vendor: %-8.8s Model: %-16.16s Rev: %-4.4s\n",
                      d.vendor.c_str(), d.model.c_str(), d.rev.c_str());
        out += buf;
        out += "  Type:   Direct-Access                    ANSI SCSI revision: 03\n";
    }
    return out;
}

std::string RenderMounts(const DeviceModel& model) {
    std::string out;
    for (const ModelMount& m : model.mounts) {
        std::string dir;
        // Blanks in the directory are escaped because fields are separated by blanks: "/mnt/my
        // disk" becomes "/mnt/my\040disk". Device and type are written as they stand.
        for (char c : m.dir) {
            if (c == ' ')
                dir += "\\040";
            else if (c == '\t')
                dir += "\\011";
            else if (c == '\\')
                dir += "\\134";
            else
                dir += c;
        }
        out += m.device + ' ' + dir + ' ' + m.type + " rw 0 0\n";
    }
    return out;
}

}  // namespace qarn
