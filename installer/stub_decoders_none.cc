/*
 * Stubs without a decoder return a default-built Decoders, adding nothing.
 */
#include "installer/stub_decoders.h"

namespace velk {

Decoders stub_decoders() { return {}; }

}  // namespace velk
