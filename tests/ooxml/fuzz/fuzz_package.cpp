// Any bytes as a workbook package, through the native edit.
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFiles::writeInput(reinterpret_cast<const char*>(data), size);
    // The active-sheet scope reads the same parts; the last byte picks it.
    FuzzFiles::editInput(size > 0 && (data[size - 1] & 1));
    return 0;
}
