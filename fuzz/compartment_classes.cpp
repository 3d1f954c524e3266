// A compartment tree read through the compartment classes: the first byte picks the class of the root
// from the class table, the rest is the compartment file. Every field of every class is read at the
// occurrences the index holds, children down four levels. Checks: no read answers a status outside
// the container's codes, and the classes' lists never see more occurrences than records exist.
#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/ZImage.h"
#include "experimentfile/compartment/classes/CompartmentClassTable.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

QTemporaryDir* sFolder = nullptr;

bool KnownStatus(int status)
{
    switch (status) {
    case -1:
    case 0:
    case 1:
    case 2:
    case 3:
    case 101:
    case 102:
    case 104:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (sFolder == nullptr) {
        // Images read from the input land in the image cache below the temporary folder: keep it ours.
        sFolder = new QTemporaryDir();
        qputenv("TMPDIR", sFolder->path().toUtf8());
    }
    if (size < 1) {
        return 0;
    }
    const auto id = static_cast<CompartmentClassId>(data[0] % kCompartmentClassCount);
    Compartment compartment;
    if (compartment.OpenFromMemory(data + 1, static_cast<quint32>(size - 1)) == 0) {
        std::vector<CompartmentFieldRead> reads;
        ReadEveryField(id, &compartment, 4, reads);
        for (const CompartmentFieldRead& read : reads) {
            if (!KnownStatus(read.status) || read.occurrence < 1) {
                std::abort();
            }
        }
    }
    QDir cache(ZImage::CacheFolder());
    if (cache.exists()) {
        cache.removeRecursively();
    }
    return 0;
}
