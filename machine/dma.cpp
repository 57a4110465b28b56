#include "machine/dma.h"

#include "machine/machine.h"

namespace vpc {

// Placeholder until the controllers are built: no channel ever transfers.
Dma::Dma(Machine& machine) : machine_(machine) {}
void Dma::Reset() {}
void Dma::Request(int, DmaClient*, double) {}
void Dma::Release(int) {}
uint8_t Dma::In8(uint16_t) { return 0; }
void Dma::Out8(uint16_t, uint8_t) {}

}  // namespace vpc
