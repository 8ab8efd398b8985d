// TSafeObject: base of the long-lived engine objects (sessions, directories, cursors, BLOB
// buffers) that outside callers hold by reference. The object carries the signature text
// "ZOLVEK_SIG" while it lives; IsValidObject tells a live object from a stale reference that
// still points at freed or foreign memory of the same shape.
// Thread-safety: the signature is written only by the constructor and the destructor.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace zolvek {

// What a higher layer keeps with an engine object for as long as the object lives (the
// components' wrappers of sessions, directories and cursors, which the engine's events hand to
// their handlers).
class TObjectAttachment {
public:
    virtual ~TObjectAttachment() = default;
};

class TSafeObject {
public:
    TSafeObject() {
        signature_[0] = kSignatureLength;
        std::memcpy(signature_ + 1, kSignature, kSignatureLength);
    }
    virtual ~TSafeObject() { signature_[0] = 0; }
    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;

    // The attachment, or nullptr. Attach replaces (and frees) the one before.
    TObjectAttachment* Attachment() const { return attachment_.get(); }
    void Attach(std::unique_ptr<TObjectAttachment> attachment) {
        attachment_ = std::move(attachment);
    }
    // Frees the attachment; the engine objects call it first when they are destroyed, so that
    // it goes while the object it belongs to is still whole.
    void DropAttachment() { attachment_.reset(); }

    // True for a non-null reference whose signature is intact.
    static bool IsValidObject(const TSafeObject* object) {
        return object != nullptr && object->signature_[0] == kSignatureLength
            && std::memcmp(object->signature_ + 1, kSignature, kSignatureLength) == 0;
    }

private:
    static constexpr const char* kSignature = "ZOLVEK_SIG";
    static constexpr uint8_t kSignatureLength = 10;
    uint8_t signature_[1 + kSignatureLength];
    std::unique_ptr<TObjectAttachment> attachment_;
};

} // namespace zolvek
