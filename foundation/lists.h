// Ordered lists of owned strings, and lists pairing an owned string key with
// a value. Insertion order is kept and duplicate keys are allowed. A cached
// cursor (node, index) makes access to neighbouring indices one step.
#pragma once

#include <memory>
#include <utility>

#include "foundation/strings.h"
#include "foundation/types.h"

namespace common {

class CStream;

class CStringListBase {
public:
    // The entry at index, still owned by the list; null outside 0..count-1.
    virtual CStringBase* GetAt(int index) = 0;
    // Appends a copy; answers its index.
    virtual int Add(const CStringBase& text) = 0;
    virtual ~CStringListBase() = default;
    virtual int GetCount() const = 0;
    // Clamped to the list; an empty or out-of-range request changes nothing.
    virtual void RemoveRange(int start, int count) = 0;
    virtual void DeleteAll() { RemoveRange(0, GetCount()); }
    virtual void Sort() = 0;

    int AddText(const char* text);
    // Every entry's narrow text followed by CR LF.
    bool WriteLines(CStream& stream);
    // Adds lines of hexadecimal byte text read from the stream's position to
    // its end; answers the number of bytes dumped, or -1.
    int AddHexDump(CStream& stream, int kind, int bytesPerLine, const CNarrowString& separator,
                   const CNarrowString& prefix, const CNarrowString& suffix);

protected:
    CStringListBase() = default;
    CStringListBase(const CStringListBase&) = delete;
    CStringListBase& operator=(const CStringListBase&) = delete;
};

namespace detail {

// The doubly linked entries and the cursor shared by the list classes.
template <typename V>
class CListChain {
public:
    struct Node {
        Node* prev = nullptr;
        Node* next = nullptr;
        std::unique_ptr<CStringBase> key;
        V value{};
    };

    CListChain() = default;
    CListChain(const CListChain&) = delete;
    CListChain& operator=(const CListChain&) = delete;
    ~CListChain() { Clear(); }

    int Count() const { return count_; }

    // Moves the cursor to index; null (cursor unchanged) outside the list.
    Node* Seek(int index) {
        if (index < 0 || index >= count_) return nullptr;
        if (cursorIndex_ < 0) {
            cursorNode_ = head_;
            cursorIndex_ = 0;
        }
        // Start from whichever of head, tail and cursor is nearest.
        const int fromCursor = index > cursorIndex_ ? index - cursorIndex_ : cursorIndex_ - index;
        if (index < fromCursor) {
            cursorNode_ = head_;
            cursorIndex_ = 0;
        } else if (count_ - 1 - index < fromCursor) {
            cursorNode_ = tail_;
            cursorIndex_ = count_ - 1;
        }
        if (cursorNode_ == nullptr) {  // resting on the end of the list
            cursorNode_ = tail_;
            cursorIndex_ = count_ - 1;
        }
        while (cursorIndex_ < index) {
            cursorNode_ = cursorNode_->next;
            ++cursorIndex_;
        }
        while (cursorIndex_ > index) {
            cursorNode_ = cursorNode_->prev;
            --cursorIndex_;
        }
        return cursorNode_;
    }

    int Append(std::unique_ptr<CStringBase> key, const V& value) {
        cursorIndex_ = -1;
        cursorNode_ = nullptr;
        Node* node = new Node;
        node->key = std::move(key);
        node->value = value;
        node->prev = tail_;
        if (tail_ != nullptr) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        return count_++;
    }

    void RemoveRange(int start, int count) {
        const i64 last64 = static_cast<i64>(start) + count - 1;
        if (count <= 0 || start >= count_ || last64 < 0) return;
        const int first = start < 0 ? 0 : start;
        const int last = last64 < count_ - 1 ? static_cast<int>(last64) : count_ - 1;
        Node* node = Seek(first);
        Node* before = node->prev;
        for (int i = first; i <= last; ++i) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        // node is now the entry after the range, or null at the end.
        if (before != nullptr) {
            before->next = node;
        } else {
            head_ = node;
        }
        if (node != nullptr) {
            node->prev = before;
        } else {
            tail_ = before;
        }
        count_ -= last - first + 1;
        cursorNode_ = node;
        cursorIndex_ = first;
    }

    void Clear() {
        Node* node = head_;
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        head_ = tail_ = cursorNode_ = nullptr;
        cursorIndex_ = -1;
        count_ = 0;
    }

    // Stable bottom-up merge sort of the nodes; less(a, b) puts a first.
    template <typename Less>
    void Sort(Less less) {
        cursorIndex_ = -1;
        cursorNode_ = nullptr;
        if (count_ < 2) return;
        Node* list = head_;
        for (int run = 1;; run *= 2) {
            Node* p = list;
            Node* tail = nullptr;
            list = nullptr;
            int merges = 0;
            while (p != nullptr) {
                ++merges;
                Node* q = p;
                int pSize = 0;
                while (pSize < run && q != nullptr) {
                    ++pSize;
                    q = q->next;
                }
                int qSize = run;
                while (pSize > 0 || (qSize > 0 && q != nullptr)) {
                    Node* e;
                    // Equal entries keep their order: p's run came first.
                    if (pSize > 0 && (qSize == 0 || q == nullptr || !less(*q, *p))) {
                        e = p;
                        p = p->next;
                        --pSize;
                    } else {
                        e = q;
                        q = q->next;
                        --qSize;
                    }
                    if (tail != nullptr) {
                        tail->next = e;
                    } else {
                        list = e;
                    }
                    e->prev = tail;
                    tail = e;
                }
                p = q;
            }
            tail->next = nullptr;
            if (merges <= 1) {
                head_ = list;
                tail_ = tail;
                return;
            }
        }
    }

private:
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* cursorNode_ = nullptr;  // null with an index of count: the end
    int cursorIndex_ = -1;        // -1: no cursor
    int count_ = 0;
};

}  // namespace detail

class CStringList : public CStringListBase {
public:
    CStringList() = default;
    ~CStringList() override = default;

    CStringBase* GetAt(int index) override;
    // Keeps a copy of the same kind (a path string is kept as a wide string).
    int Add(const CStringBase& text) override;
    int GetCount() const override { return entries_.Count(); }
    void RemoveRange(int start, int count) override { entries_.RemoveRange(start, count); }
    void DeleteAll() override { entries_.Clear(); }
    // Stable, ascending by CompareString.
    void Sort() override;

private:
    struct NoValue {};
    detail::CListChain<NoValue> entries_;
};

// Entries of an owned key and a value copied in and out; never sorted.
template <typename T>
class CKeyedList : public CStringListBase {
public:
    CKeyedList() = default;
    ~CKeyedList() override = default;

    // The entry's key.
    CStringBase* GetAt(int index) override {
        auto* node = entries_.Seek(index);
        return node != nullptr ? node->key.get() : nullptr;
    }
    // Appends a copy of the key with a zero value.
    int Add(const CStringBase& key) override { return AddWithValue(key, T{}); }
    int GetCount() const override { return entries_.Count(); }
    void RemoveRange(int start, int count) override { entries_.RemoveRange(start, count); }
    void DeleteAll() override { entries_.Clear(); }
    void Sort() override {}

    int AddWithValue(const CStringBase& key, const T& value) {
        return entries_.Append(key.Mid(0, key.GetLength()), value);
    }
    // The key (still the list's) and a copy of the value; false outside the list.
    bool GetEntry(int index, CStringBase** key, T* value) {
        auto* node = entries_.Seek(index);
        if (node == nullptr) return false;
        if (key != nullptr) *key = node->key.get();
        if (value != nullptr) *value = node->value;
        return true;
    }
    bool GetValue(int index, T& value) { return GetEntry(index, nullptr, &value); }
    void Clear() { entries_.Clear(); }

private:
    detail::CListChain<T> entries_;
};

extern template class CKeyedList<i64>;

}  // namespace common
