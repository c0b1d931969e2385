/* The floor for one pass request that does the work a real one must: a
   static program that opens the delegation file, checks that the daemon
   named by the pid file runs, reads the segment's identifier, checks the
   segment's owner, mode and size, attaches it, checks its header, finds the
   row by scanning the table from its first row, answers -g or -n from it
   (a miss sends its message to the log) and detaches. Error handling is as thin as it can be; qarn_dumb is timed
   against it. Paths are taken under $QARN_ROOT, as qarn_dumb takes them. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

enum {
    kRowSize = 132,
    kRowCount = 1114,
    kOIDSize = 50,
    kTypeOffset = 100,
    kAccessOffset = 115,
    kValueOffset = 116,
    kNextOffset = 120,
    kStringTableOffset = 150480,
    kStringTextOffset = 50,
    kSegmentSize = 316800,
};
static const char kHeader[] = ".1.3.6.1.4.1.32473.1.2";

/* Reads a small file whole in one read; -1 when it cannot be opened. */
static int ReadSmall(const char* path, char* buffer, int size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = (int)read(fd, buffer, (size_t)size - 1);
    close(fd);
    buffer[n > 0 ? n : 0] = '\0';
    return n > 0 ? n : 0;
}

static const char* Under(const char* root, const char* path, char* out) {
    snprintf(out, 4096, "%s%s", root, path);
    return out;
}

static int Answer(const char* base, int index) {
    const char* row = base + (long)index * kRowSize;
    int value;
    memcpy(&value, row + kValueOffset, sizeof value);
    char access = row[kAccessOffset];
    if (access == 'A' || access == 'M') {
        if (value < kStringTableOffset || value >= kSegmentSize)
            return 1;
        printf("%.50s\n%.15s\n%.149s\n", row, row + kTypeOffset, base + value + kStringTextOffset);
    } else {
        printf("%.50s\n%.15s\n%d\n", row, row + kTypeOffset, value);
    }
    return 0;
}

/* The message of a request no row answers, to the root's log when there is
   a root, as qarn_dumb sends it. */
static void LogMiss(const char* root, const char* oid) {
    char text[256];
    snprintf(text, sizeof text, "<11>qarn_dumb[%d]: Error #71(Main): Can't deal with this OID(%s) !",
             (int)getpid(), oid);
    if (root[0] == '\0') {
        syslog(LOG_ERR, "%s", text);
        return;
    }
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/dev/log", root);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sendto(fd, text, strlen(text), MSG_NOSIGNAL, (const struct sockaddr*)&addr, sizeof addr);
    close(fd);
}

int main(int argc, char** argv) {
    if (argc < 3)
        return 1;
    const char* root = getenv("QARN_ROOT");
    if (root == NULL)
        root = "";
    char path[4096], text[4096];

    /* The delegation file is looked for on every request. */
    int fd = open(Under(root, "/var/www/vesk/conf/snmpext.conf", path), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);

    if (ReadSmall(Under(root, "/var/run/qarn_agent.pid", path), text, sizeof text) <= 0)
        return 1;
    long pid = strtol(text, NULL, 10);
    snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
    if (ReadSmall(path, text, sizeof text) <= 0 || strcmp(text, "qarn_agent") != 0)
        return 1;

    if (ReadSmall(Under(root, "/etc/qarn/shm_id.txt", path), text, sizeof text) <= 0)
        return 1;
    int id = atoi(text);
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & 0777) != 0600 ||
        ds.shm_segsz != kSegmentSize)
        return 1;
    const char* base = shmat(id, NULL, 0);
    if (base == (void*)-1)
        return 1;
    if (strncmp(base, kHeader, sizeof kHeader - 1) != 0)
        return 1;

    int status = 1, found = 0;
    for (int i = 0; i < kRowCount && base[(long)i * kRowSize] != '#'; ++i) {
        const char* row = base + (long)i * kRowSize;
        if (strncmp(row, argv[2], kOIDSize) != 0)
            continue;
        found = 1;
        if (strcmp(argv[1], "-g") == 0) {
            status = Answer(base, i);
        } else if (strcmp(argv[1], "-n") == 0) {
            int next;
            memcpy(&next, row + kNextOffset, sizeof next);
            if (next >= 0 && next < kRowCount)
                status = Answer(base, next);
        }
        break;
    }
    if (!found)
        LogMiss(root, argv[2]);
    fflush(stdout);
    shmdt(base);
    return status;
}
