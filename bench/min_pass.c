/* The floor for one pass request: a static program that answers -g and -n
   from a fixed table and does nothing else. qarn_dumb is timed against it. */
#include <stdio.h>
#include <string.h>

struct Row {
    const char* oid;
    const char* type;
    const char* value;
};

static const struct Row kRows[] = {
    {".1.3.6.1.4.1.32473.1.2.5.0", "integer", "10"},
    {".1.3.6.1.4.1.32473.1.2.6.0", "integer", "0"},
    {".1.3.6.1.4.1.32473.1.2.7.0", "integer", "70"},
    {".1.3.6.1.4.1.32473.1.13.1.0", "integer", "0"},
    {".1.3.6.1.4.1.32473.1.13.2.0", "integer", "60"},
};
enum { kRowCount = sizeof kRows / sizeof kRows[0] };

static int Print(const struct Row* row) {
    printf("%s\n%s\n%s\n", row->oid, row->type, row->value);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3)
        return 1;
    for (int i = 0; i < kRowCount; ++i) {
        if (strcmp(kRows[i].oid, argv[2]) != 0)
            continue;
        if (strcmp(argv[1], "-g") == 0)
            return Print(&kRows[i]);
        if (strcmp(argv[1], "-n") == 0 && i + 1 < kRowCount)
            return Print(&kRows[i + 1]);
        return 1;
    }
    return 1;
}
