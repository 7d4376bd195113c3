#include "foundation/lists.h"

#include <limits>

#include "foundation/stream.h"

namespace common {

template class CKeyedList<i64>;

int CStringListBase::AddText(const char* text) {
    return Add(CNarrowString(text));
}

bool CStringListBase::WriteLines(CStream& stream) {
    static const u8 kLineEnd[2] = {0x0D, 0x0A};
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const CStringBase* entry = GetAt(i);
        if (entry == nullptr) return false;
        CNarrowString line;
        line.AssignString(*entry);
        const i64 length = line.GetLength();
        if (length > 0 && stream.Write(line.GetData(), length) != length) return false;
        if (stream.Write(kLineEnd, 2) != 2) return false;
    }
    return true;
}

int CStringListBase::AddHexDump(CStream& stream, int kind, int bytesPerLine, const CNarrowString& separator,
                                const CNarrowString& prefix, const CNarrowString& suffix) {
    if (kind != 1 || bytesPerLine <= 0) return -1;
    CNarrowString line;
    int left = bytesPerLine;
    int dumped = 0;
    while (stream.GetPosition() < stream.GetSize()) {
        if (dumped == std::numeric_limits<int>::max()) return -1;
        if (left == 0) {
            if (Add(line) < 0) return -1;
            line.Clear();
            left = bytesPerLine;
        }
        u8 byte;
        if (stream.Read(&byte, 1) != 1) return -1;
        line.AppendFormat("%s%.2x%s%s", prefix.GetNarrowText(), static_cast<u32>(byte), suffix.GetNarrowText(),
                          separator.GetNarrowText());
        --left;
        ++dumped;
    }
    if (!line.IsEmpty() && Add(line) < 0) return -1;
    return dumped;
}

CStringBase* CStringList::GetAt(int index) {
    auto* node = entries_.Seek(index);
    return node != nullptr ? node->key.get() : nullptr;
}

int CStringList::Add(const CStringBase& text) {
    return entries_.Append(text.Mid(0, text.GetLength()), NoValue{});
}

void CStringList::Sort() {
    entries_.Sort([](const auto& a, const auto& b) { return a.key->CompareString(*b.key) < 0; });
}

}  // namespace common
