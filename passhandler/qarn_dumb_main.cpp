// The pass handler snmpd runs once per GET, GETNEXT or SET under the private
// subtree.
#include "passhandler/pass_protocol.h"

int main(int argc, char** argv) {
    qarn::Main(argc, argv);
}
