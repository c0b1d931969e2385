/*
 * Hands the arguments to EventActionMain and returns its exit status.
 */
#include "event/event_action.h"

int main(int argc, char** argv) {
    return qarn::EventActionMain(argc, argv);
}
