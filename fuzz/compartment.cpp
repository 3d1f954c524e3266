// A compartment file as the input: opened from memory, every record of every tag read through each
// reader, nested compartments followed a few levels down. Checks: statuses stay in the documented
// set; each tag's count equals the records its index entries stand for; texts and nested lengths stay
// within the payload they came from.
#include "FuzzBytes.h"
#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/ZImage.h"
#include "experimentfile/compartment/ZString.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxDepth = 6;

bool Known(int status)
{
    switch (status) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 101:
    case 102:
    case 104:
    case -1:
        return true;
    default:
        return false;
    }
}

void Walk(Compartment& c, int depth)
{
    std::map<quint16, quint32> counts;
    for (const CompartmentIndexEntry& entry : c.Index()) {
        Check(entry.payloadSize > 0 && entry.payloadSize <= c.Length());
        counts[static_cast<quint16>(entry.tag)] += static_cast<quint32>(entry.repeatCount) + 1;
    }
    for (const auto& [tag, count] : counts) {
        Check(c.CountRecords(tag) == count);
        // Readers on a short occurrence list; a count from the file is never trusted beyond this.
        for (quint32 occurrence = 1; occurrence <= count + 1 && occurrence <= 4; ++occurrence) {
            const int n = static_cast<int>(occurrence);
            quint32 size = 0;
            const int found = c.PayloadSize(tag, n, size);
            Check(found == 0 || found == 102);
            qint32 i = 0;
            double d = 0;
            quint32 argb = 0;
            QRect rect;
            ZString text;
            TaggedString tagged;
            Check(Known(c.ReadInt32(tag, i, n)));
            c.ClearStatus();
            Check(Known(c.ReadDouble(tag, d, n)));
            c.ClearStatus();
            Check(Known(c.ReadColor(tag, argb, n)));
            c.ClearStatus();
            Check(Known(c.ReadRect(tag, rect, n)));
            c.ClearStatus();
            if (c.ReadString(tag, text, n) == 0) {
                Check(static_cast<quint32>(text.Text().size()) <= size);
            }
            c.ClearStatus();
            if (c.ReadTaggedString(tag, tagged, n) == 0 && tagged.text != nullptr) {
                Check(static_cast<quint32>(tagged.text->Text().size()) * 2 <= size);
            }
            c.ClearStatus();
            if (found == 0 && size % 4 == 0 && size <= 4096) {
                std::vector<qint16> shorts(size / 4);
                Check(Known(c.ReadInt16Array(tag, shorts.data(), size / 4, n)));
                c.ClearStatus();
            }
            if (depth < kMaxDepth) {
                std::unique_ptr<Compartment> child(c.ReadCompartment(tag, n));
                Check(Known(c.GetStatus()));
                if (child) {
                    Check(child->Length() == size);
                    Walk(*child, depth + 1);
                }
                c.ClearStatus();
                std::unique_ptr<ZImage> image(c.ReadImage(tag, n));
                if (image) {
                    QFile::remove(image->Path().Text());
                }
                c.ClearStatus();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Compartment root;
    const int status = root.OpenFromMemory(data, static_cast<quint32>(size));
    Check(status == 0 || status == 1);
    if (status == 0) {
        Check(root.Length() <= size);
        Walk(root, 0);
    }
    return 0;
}
