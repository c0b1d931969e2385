// The FRU inventory of board, riser, backplanes and power supplies in the
// table, read during the first passes of the main loop.
#pragma once

namespace qarn {

// Every pass: marks the loop as running, then reads the FRU records.
void ReadFruInventory();

}  // namespace qarn
