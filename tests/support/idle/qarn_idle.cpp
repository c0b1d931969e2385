// Waits until a signal ends it. Tests start it under the name qarn_agent, with
// no argument, so that the alive check sees a running daemon.
#include <unistd.h>

int main() {
    for (;;) pause();
}
