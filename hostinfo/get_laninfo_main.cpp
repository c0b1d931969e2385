/*
 * Starts the program by passing its arguments to GetLanInfoMain, whose result becomes the exit
 * status.
 */
#include "hostinfo/laninfo.h"

int main(int argc, char** argv) {
    return qarn::GetLanInfoMain(argc, argv);
}
