// The PCI queries of the request-time tables: counts, names and details of
// the host's display, network and storage functions.
#include "passhandler/pci_info.h"

int main(int argc, char** argv) {
    return qarn::GetPciInfo(argc, argv);
}
