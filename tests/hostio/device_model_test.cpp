// The fixture model of the md driver and the SCSI layer, observed through the
// device interface and the proc files it renders.
#include "hostio/device_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "abi/host_ioctl.h"
#include "hostio/host_devices.h"
#include "tests/support/model_root.h"

namespace qarn {
namespace {

using test::ModelRoot;

constexpr int64_t kDiskSectors = 16771860;

// Wrap the call directly: errno is read right after it, and another call in between could
// overwrite it. Results of 0 or more become 0, so a byte count is lost here.
int Errno(int rc) {
    return rc < 0 ? errno : 0;
}

// Gives the errno of the open or of the ioctl, whichever fails first. A missing node thus shows as
// ENOENT and a node that refuses the command as the driver's own error.
int IdLun(const std::string& path, ScsiIdLun* out) {
    DeviceFd fd(path, O_RDONLY);
    if (!fd)
        return errno;
    return Errno(Devices().Ioctl(fd.get(), SCSI_IOCTL_GET_IDLUN, out));
}

int TestUnitReady(const std::string& path) {
    DeviceFd fd(path, O_RDONLY);
    if (!fd)
        return errno;
    return Errno(Devices().Ioctl(fd.get(), SCSI_IOCTL_TEST_UNIT_READY, nullptr));
}

int ArrayInfo(int minor, MdArrayInfo* info) {
    DeviceFd fd("/dev/md" + std::to_string(minor), O_RDONLY);
    if (!fd)
        return errno;
    return Errno(Devices().Ioctl(fd.get(), GET_ARRAY_INFO, info));
}

int DiskInfo(int minor, int number, MdDiskInfo* info) {
    DeviceFd fd("/dev/md" + std::to_string(minor), O_RDONLY);
    if (!fd)
        return errno;
    // The number is input: it selects the descriptor that the driver then fills in, so it has to
    // be set before the call.
    info->number = number;
    return Errno(Devices().Ioctl(fd.get(), GET_DISK_INFO, info));
}

int HotOp(int minor, unsigned long cmd, const std::string& part) {
    struct stat st {};
    // Used when the path has no node, so that the driver still gets a device number to refuse.
    // Minor 250 is 15 * 16 + 10, which would be sdp10.
    dev_t dev = MakeDev(8, 250);  // a partition no disk has
    if (Devices().Stat(part, &st) == 0)
        dev = st.st_rdev;
    DeviceFd fd("/dev/md" + std::to_string(minor), O_RDWR);
    if (!fd)
        return errno;
    // The hot commands take the device number itself as the argument and not a pointer to it,
    // hence IoctlValue.
    return Errno(Devices().IoctlValue(fd.get(), cmd, dev));
}

// md0: a RAID1 on sda1 and sdb1 (disks at scsi1 ids 11 and 12).
void MirrorOnTwoDisks(DeviceModel& m) {
    for (int32_t id : {11, 12}) {
        ModelDisk& d = m.AddDisk(1, 0, id, 0, kDiskSectors);
        d.partitions.push_back({1, 63, 2096577, "fd", true});
    }
    ModelArray a;
    a.minor = 0;
    a.level = 1;
    a.raidDisks = 2;
    // In KiB, as the 0.90 superblock leaves it: 2096577 sectors rounded down to a multiple of 128
    // are 2096512, less 128 for the superblock 2096384, which is 1048192 KiB.
    a.size = 1048192;
    m.arrays.push_back(a);
    // The array is named by its minor and the disk by its name, so both are put into the model
    // first. The last two arguments are the partition and the member's number.
    m.AddMember(0, "sda", 1, 0);
    m.AddMember(0, "sdb", 1, 1);
}

TEST(ScsiDiskNode, AnswersItsAddressAndUnitReadyUntilPulled) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) { m.AddDisk(1, 0, 11, 0, kDiskSectors); });

    ScsiIdLun idlun{};
    ASSERT_EQ(IdLun("/dev/sda", &idlun), 0);
    // The host number sits in the top byte and the id in the lowest; channel and lun are 0 here.
    // Host 1, id 11 gives 0x0100000B.
    EXPECT_EQ(idlun.dev_id, (1 << 24) | 11);
    EXPECT_EQ(TestUnitReady("/dev/sda"), 0);
    struct stat st {};
    ASSERT_EQ(Devices().Stat("/dev/sda", &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(DevMajor(st.st_rdev), 8u);
    EXPECT_EQ(DevMinor(st.st_rdev), 0u);

    // Pulling leaves the node and the address in place; the unit just stops answering. This
    // differs from remove-single-device, after which the node is gone.
    root.Edit([](DeviceModel& m) { m.PullDisk("sda"); });
    EXPECT_EQ(TestUnitReady("/dev/sda"), EIO);
    EXPECT_EQ(IdLun("/dev/sda", &idlun), 0) << "the SCSI layer still knows a pulled disk";
    EXPECT_EQ(IdLun("/dev/sdb", &idlun), ENOENT);
}

TEST(ScsiDiskNode, ProcScsiListsAttachedDevices) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) {
        ModelDisk& d = m.AddDisk(1, 0, 11, 0, kDiskSectors);
        // Vendor and model are padded to 8 and 16 characters in the listing, which is why the
        // expected text has two spaces after SEAGATE.
        d.vendor = "SEAGATE";
        d.model = "ST336607LC";
        d.rev = "0007";
    });
    EXPECT_EQ(root.Proc("scsi/scsi"),
              "Attached devices: \n"
              "Host: scsi1 Channel: 00 Id: 11 Lun: 00\n"
              "  Vendor: SEAGATE  Model: ST336607LC       Rev: 0007\n"
              "  Type:   Direct-Access                    ANSI SCSI revision: 03\n");
}

TEST(ScsiDiskNode, AddAndRemoveSingleDeviceAttachAndDetachTheNode) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) {
        m.AddDisk(1, 0, 11, 0, kDiskSectors);
        // InsertDisk puts a drive at the address without attaching it, so it has no node and no
        // listing until the add command below.
        m.InsertDisk(2, 0, 3, 0, kDiskSectors);
    });
    ScsiIdLun idlun{};
    EXPECT_EQ(IdLun("/dev/sdb", &idlun), ENOENT) << "not attached before the add";
    EXPECT_EQ(root.Proc("scsi/scsi").find("scsi2"), std::string::npos);

    // The numbers are host, channel, id and lun. The new disk becomes sdb because sda is taken.
    ASSERT_EQ(Devices().WriteScsiControl("scsi add-single-device 2 0 3 0"), 0);
    ASSERT_EQ(IdLun("/dev/sdb", &idlun), 0);
    EXPECT_EQ(idlun.dev_id, (2 << 24) | 3);
    EXPECT_NE(root.Proc("scsi/scsi").find("Host: scsi2 Channel: 00 Id: 03 Lun: 00"),
              std::string::npos);

    ASSERT_EQ(Devices().WriteScsiControl("scsi remove-single-device 1 0 11 0"), 0);
    EXPECT_EQ(IdLun("/dev/sda", &idlun), ENOENT);
    EXPECT_EQ(root.Proc("scsi/scsi").find("scsi1"), std::string::npos);
    EXPECT_EQ(Errno(Devices().WriteScsiControl("scsi remove-single-device 1 0 11 0")), ENXIO);
    EXPECT_EQ(Errno(Devices().WriteScsiControl("scsi frobnicate 1 0 11 0")), EINVAL);
    // Nothing answers at an empty address: the write succeeds, nothing attaches.
    EXPECT_EQ(Devices().WriteScsiControl("scsi add-single-device 3 0 0 0"), 0);
    EXPECT_EQ(root.Proc("scsi/scsi").find("scsi3"), std::string::npos);
}

TEST(MdNode, VersionAndArrayRecordsFollowTheMembers) {
    ModelRoot root;
    root.Edit(MirrorOnTwoDisks);
    // This descriptor stays open while the model is edited; the last check uses it to show that an
    // open node sees later changes.
    DeviceFd md0("/dev/md0", O_RDONLY);
    ASSERT_TRUE(md0);
    MdVersionInfo version{};
    ASSERT_EQ(Devices().Ioctl(md0.get(), RAID_VERSION, &version), 0);
    EXPECT_EQ(version.major, 0);
    EXPECT_EQ(version.minor, 90);
    EXPECT_EQ(version.patchlevel, 0);

    MdArrayInfo info{};
    ASSERT_EQ(ArrayInfo(0, &info), 0);
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(info.raid_disks, 2);
    EXPECT_EQ(info.nr_disks, 2);
    EXPECT_EQ(info.active_disks, 2);
    EXPECT_EQ(info.working_disks, 2);
    EXPECT_EQ(info.failed_disks, 0);
    EXPECT_EQ(info.major_version, 0);
    EXPECT_EQ(info.minor_version, 90);

    // 8:17 is sdb1, since 17 = 1 * 16 + 1.
    root.Edit([](DeviceModel& m) { m.FailMember(0, 8, 17); });
    ASSERT_EQ(ArrayInfo(0, &info), 0);
    EXPECT_EQ(info.active_disks, 1);
    EXPECT_EQ(info.working_disks, 1);
    EXPECT_EQ(info.failed_disks, 1);
    EXPECT_EQ(info.spare_disks, 0);

    MdDiskInfo disk{};
    // A failed member keeps its number and its raid slot until it is hot-removed; its state is
    // then the faulty bit alone.
    ASSERT_EQ(DiskInfo(0, 1, &disk), 0);
    EXPECT_EQ(disk.major, 8);
    EXPECT_EQ(disk.minor, 17);
    EXPECT_EQ(disk.raid_disk, 1);
    EXPECT_EQ(disk.state, kMdDiskFaulty);

    root.Edit([](DeviceModel& m) { m.versionEinval = true; });
    EXPECT_EQ(Errno(Devices().Ioctl(md0.get(), RAID_VERSION, &version)), EINVAL);
}

TEST(MdNode, ErrorsAsTheDriverGivesThem) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) {
        MirrorOnTwoDisks(m);
        ModelArray bare;
        bare.minor = 3;
        bare.superblock = false;
        m.arrays.push_back(bare);
    });
    MdArrayInfo info{};
    MdDiskInfo disk{};
    // Minor 1 has a node but no array, so the open succeeds and the ioctl fails. For md40 below
    // there is no node at all, and the error is ENOENT.
    EXPECT_EQ(ArrayInfo(1, &info), ENODEV) << "a node without an array";
    EXPECT_EQ(DiskInfo(1, 0, &disk), ENODEV);
    EXPECT_EQ(ArrayInfo(3, &info), EINVAL) << "no superblock";
    // Descriptors run from 0 to 26. A number in that range with no member still succeeds, as
    // device 0:0 marked removed, so callers have to look at the state.
    EXPECT_EQ(DiskInfo(0, 27, &disk), EINVAL);
    EXPECT_EQ(DiskInfo(0, 26, &disk), 0);
    EXPECT_EQ(disk.major, 0);
    EXPECT_EQ(disk.minor, 0);
    EXPECT_EQ(disk.state, kMdDiskRemoved) << "an empty slot";
    struct stat st {};
    EXPECT_EQ(Errno(Devices().Stat("/dev/md40", &st)), ENOENT);

    root.Edit([](DeviceModel& m) { m.Inject("GET_DISK_INFO", "/dev/md0", EIO, 1); });
    EXPECT_EQ(DiskInfo(0, 0, &disk), EIO);
    EXPECT_EQ(DiskInfo(0, 0, &disk), 0) << "an injection of count 1 is used once";
}

TEST(MdNode, PulledDiskFailsAtTheNextArrayIoAndHotRemoveTakesOnlyFaultyMembers) {
    ModelRoot root;
    root.Edit(MirrorOnTwoDisks);
    root.Edit([](DeviceModel& m) { m.PullDisk("sdb"); });
    EXPECT_NE(root.Proc("mdstat").find("[2/2] [UU]"), std::string::npos)
        << "no I/O yet, no failure";

    // The driver has not noticed the missing disk yet and still counts sdb1 as active, so it
    // refuses to let it go.
    EXPECT_EQ(HotOp(0, HOT_REMOVE_DISK, "/dev/sdb1"), EBUSY) << "still active";
    DeviceFd md0("/dev/md0", O_RDWR);
    char byte = 0;
    // This read is the array I/O that makes the model mark sdb1 faulty. It still returns its byte,
    // because sda1 carries the mirror.
    ASSERT_EQ(Devices().Read(md0.get(), &byte, 1, 0), 1);
    EXPECT_NE(root.Proc("mdstat").find("md0 : active raid1 sdb1[1](F) sda1[0]"), std::string::npos)
        << root.Proc("mdstat");
    EXPECT_NE(root.Proc("mdstat").find("[2/1] [U_]"), std::string::npos);

    // Being refused for sda1 while sdb1 is accepted shows that the member's own state decides, not
    // the state of the array.
    EXPECT_EQ(HotOp(0, HOT_REMOVE_DISK, "/dev/sda1"), EBUSY);
    EXPECT_EQ(HotOp(0, HOT_REMOVE_DISK, "/dev/sdb1"), 0);
    EXPECT_EQ(HotOp(0, HOT_REMOVE_DISK, "/dev/sdb1"), ENXIO) << "no longer a member";
    EXPECT_EQ(root.Proc("mdstat").find("sdb1"), std::string::npos);
    MdDiskInfo disk{};
    ASSERT_EQ(DiskInfo(0, 1, &disk), 0);
    EXPECT_EQ(disk.state, kMdDiskRemoved);
}

TEST(MdNode, HotAddRefusesMissingBusyAndSmallDevices) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) {
        MirrorOnTwoDisks(m);
        // Together with the hot remove below, this frees slot 1 for the partition that is added at
        // the end.
        m.FailMember(0, 8, 17);
        ModelDisk& small = m.AddDisk(1, 0, 13, 0, kDiskSectors);  // sdc
        // 1000 sectors are 500 KiB, far below the 1048192 KiB the array needs from a member, so
        // the add gives ENOSPC.
        small.partitions.push_back({1, 63, 1000, "fd", false});
        ModelDisk& big = m.AddDisk(1, 0, 14, 0, kDiskSectors);  // sdd
        big.partitions.push_back({1, 63, 2096577, "fd", false});
    });
    EXPECT_EQ(HotOp(0, HOT_REMOVE_DISK, "/dev/sdb1"), 0);
    // No disk sde exists, so HotOp falls back to its unused device number and the driver answers
    // ENXIO.
    EXPECT_EQ(HotOp(0, HOT_ADD_DISK, "/dev/sde1"), ENXIO);
    EXPECT_EQ(HotOp(0, HOT_ADD_DISK, "/dev/sda1"), EBUSY);
    EXPECT_EQ(HotOp(0, HOT_ADD_DISK, "/dev/sdc1"), ENOSPC);
    EXPECT_EQ(HotOp(0, HOT_ADD_DISK, "/dev/sdd1"), 0);
    const std::string mdstat = root.Proc("mdstat");
    // The new member takes the freed number 1, and the rebuild starts at once.
    EXPECT_NE(mdstat.find("md0 : active raid1 sdd1[1] sda1[0]"), std::string::npos) << mdstat;
    EXPECT_NE(mdstat.find("recovery =  0.0%"), std::string::npos) << mdstat;
}

TEST(Mdstat, OldFormLooksLikeTheOldDriver) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) {
        for (int32_t id = 0; id < 5; ++id) {
            ModelDisk& d = m.AddDisk(1, 0, id, 0, kDiskSectors);
            for (int32_t p = 1; p <= 2; ++p) d.partitions.push_back({p, 63, 2096577, "fd", false});
        }
        // Level and disk count are left at their defaults, which the expected text shows to be
        // raid1 with two disks.
        ModelArray md0;
        md0.minor = 0;
        md0.size = 1048192;
        m.arrays.push_back(md0);
        m.AddMember(0, "sda", 1, 0);
        m.AddMember(0, "sdb", 1, 1);
        ModelArray md1;
        md1.minor = 1;
        md1.level = 5;
        md1.layout = 2;
        md1.raidDisks = 3;
        md1.size = 2096896;
        // In tenths of a percent: 85 prints as 8.5%. Of the 1048448 blocks per member, half of
        // 2096896 with two data disks, 85/1000 are 89118. The remaining 959330 at 6873K/sec take
        // about 140 seconds, or 2.3 minutes.
        md1.recovery = 85;
        m.arrays.push_back(md1);
        m.AddMember(1, "sda", 2, 0);
        m.AddMember(1, "sdb", 2, 1);
        m.AddMember(1, "sdc", 1, 2);
        // Has to follow its AddMember directly, as back() means the latest array and member. State
        // 0 keeps sdc1 in slot 2 but not in sync, hence [3/2] [UU_] and no (S) mark.
        m.arrays.back().members.back().state = 0;  // the spare rebuilding
        ModelArray md2;
        md2.minor = 2;
        // A stopped array prints neither a level nor the [n/m] counts.
        md2.running = false;
        md2.size = 1048192;
        m.arrays.push_back(md2);
        m.AddMember(2, "sde", 1, 0);
        ModelArray md3;
        md3.minor = 3;
        md3.size = 1048192;
        md3.delayed = true;
        m.arrays.push_back(md3);
        m.AddMember(3, "sdd", 1, 0);
        m.AddMember(3, "sdd", 2, 1);
    });
    // Arrays appear in the reverse of the order they were added, and members from the highest
    // number down. The whole text is compared, so spaces at line ends count too.
    EXPECT_EQ(root.Proc("mdstat"),
              "Personalities : [raid1] [raid5] \n"
              "read_ahead 1024 sectors\n"
              "md3 : active raid1 sdd2[1] sdd1[0]\n"
              "      1048192 blocks [2/2] [UU]\n"
              "      \tresync=DELAYED\n"
              "md2 : inactive sde1[0]\n"
              "      1048192 blocks\n"
              "md1 : active raid5 sdc1[2] sdb2[1] sda2[0]\n"
              "      2096896 blocks level 5, 64k chunk, algorithm 2 [3/2] [UU_]\n"
              "      [=>...................]  recovery =  8.5% (89118/1048448) "
              "finish=2.3min speed=6873K/sec\n"
              "md0 : active raid1 sdb1[1] sda1[0]\n"
              "      1048192 blocks [2/2] [UU]\n"
              "      \n"
              "unused devices: <none>\n");
}

TEST(Mdstat, CurrentFormHasSuperblockSparesAndBitmap) {
    ModelRoot root(MdstatForm::kCurrent);
    root.Edit([](DeviceModel& m) {
        for (int32_t id = 0; id < 3; ++id) {
            ModelDisk& d = m.AddDisk(0, 0, id, 0, kDiskSectors);
            d.partitions.push_back({1, 2048, 2095104, "fd", false});
        }
        ModelArray a;
        a.minor = 127;
        a.super = "1.2";
        // One MiB less than the partition: 2095104 sectors are 1047552 KiB, and 1047552 - 1024 =
        // 1046528.
        a.size = 1046528;
        m.arrays.push_back(a);
        m.AddMember(127, "sda", 1, 0);
        m.AddMember(127, "sdb", 1, 1);
        m.AddMember(127, "sdc", 1, 2);
        // Member 2 lies beyond the two raid slots and is not active, so it prints as a spare (S)
        // and leaves the [2/2] count alone.
        m.arrays.back().members.back().state = kMdDiskSync;
    });
    EXPECT_EQ(root.Proc("mdstat"),
              "Personalities : [raid1] [raid6] [raid5] [raid4] \n"
              "md127 : active raid1 sdc1[2](S) sdb1[1] sda1[0]\n"
              "      1046528 blocks super 1.2 [2/2] [UU]\n"
              "      bitmap: 0/1 pages [0KB], 65536KB chunk\n"
              "\n"
              "unused devices: <none>\n");
    struct stat st {};
    ASSERT_EQ(Devices().Stat("/dev/md127", &st), 0);
    EXPECT_EQ(DevMinor(st.st_rdev), 127u);
}

TEST(Mounts, UmountTakesTheUnescapedMountPoint) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) { m.mounts.push_back({"/dev/sdb1", "/data disk", "ext3"}); });
    // The proc file writes a space as the octal escape \040, so a reader has to undo the escape
    // before passing the path to Umount.
    EXPECT_EQ(root.Proc("mounts"), "/dev/sdb1 /data\\040disk ext3 rw 0 0\n");
    EXPECT_EQ(Errno(Devices().Umount("/data\\040disk")), EINVAL);
    EXPECT_EQ(Devices().Umount("/data disk"), 0);
    EXPECT_EQ(root.Proc("mounts"), "");
}

TEST(Model, SurvivesItsFileWithRecordsOfOtherKinds) {
    ModelRoot root;
    root.Edit([](DeviceModel& m) {
        MirrorOnTwoDisks(m);
        m.disks[0].extra["smart"] = "ok";
        // The space checks that a value is quoted or escaped when the model is written to its file
        // and read back.
        m.disks[0].vendor = "A B";
        // A record of a kind this model does not interpret has to survive the round trip as it
        // was.
        m.otherLines.push_back("tape name=st0");
    });
    DeviceModel m = root.Model();
    ASSERT_EQ(m.disks.size(), 2u);
    EXPECT_EQ(m.disks[0].extra["smart"], "ok");
    EXPECT_EQ(m.disks[0].vendor, "A B");
    EXPECT_EQ(m.disks[1].partitions.size(), 1u);
    ASSERT_EQ(m.arrays.size(), 1u);
    EXPECT_EQ(m.arrays[0].members.size(), 2u);
    ASSERT_EQ(m.otherLines.size(), 1u);
    EXPECT_EQ(m.otherLines[0], "tape name=st0");
}

TEST(Names, BlockDeviceNamesFollowTheNameTables) {
    struct Case {
        int32_t major, minor;
        const char* name;
    };
    // A SCSI disk has 16 minors, and major 65 continues at the 17th disk: 65:159 is 9 * 16 + 15,
    // so disk 16 + 9 = 25 counted from 0, sdz15. 65:160 would be the 27th disk and gets an empty
    // name, as does md's major 9. IDE disks have 64 minors, so 3:65 is hdb1.
    for (const Case& c :
         {Case{8, 17, "sdb1"}, Case{8, 16, "sdb"}, Case{65, 0, "sdq"}, Case{65, 159, "sdz15"},
          Case{3, 65, "hdb1"}, Case{22, 1, "hdc1"}, Case{9, 0, ""}, Case{65, 160, ""}})
        EXPECT_EQ(BlockDeviceName(c.major, c.minor), c.name) << c.major << ":" << c.minor;
}

TEST(RealBackEnd, PassesCallsThroughUnderTheRoot) {
    test::TestRoot root;
    // Uses a plain TestRoot and resets the devices first, so that the calls reach the file system
    // under this root and not a model.
    ResetDevices();
    root.WriteFile("/dev/sdz", "not a disk");
    struct stat st {};
    ASSERT_EQ(Devices().Stat("/dev/sdz", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    DeviceFd fd("/dev/sdz", O_RDONLY);
    ASSERT_TRUE(fd);
    ScsiIdLun idlun{};
    // The descriptor belongs to a regular file, so the kernel itself refuses the SCSI command with
    // ENOTTY.
    EXPECT_EQ(Errno(Devices().Ioctl(fd.get(), SCSI_IOCTL_GET_IDLUN, &idlun)), ENOTTY);
    char buf[3] = {};
    EXPECT_EQ(Devices().Read(fd.get(), buf, 3, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "not");
    // The descriptor is closed before the devices that opened it are reset.
    fd.Reset();
    ResetDevices();
}

}  // namespace
}  // namespace qarn
