// libFuzzer entry: one input split into a database and its -wal, both recoveries.
#include "tests/fuzz/FuzzRecover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrova::fuzz::RecoverOutcome out;
    kestrova::fuzz::runRecoverOnBytes(data, size, out);
    return 0;
}
