// The record of which fields of a machine changed since the library last
// cleared them: one bit per specification id after the origin (field N owns
// bit N - 1 - specOrigin). Owned by its QvMachine and guarded by the
// machine's lock, like the fields it describes.
#ifndef QV_CONFIG_CHANGE_BITS_H
#define QV_CONFIG_CHANGE_BITS_H

#include "sdo/QvSpecification.h"
#include "util/BitVector.h"

class ChangeBits {
public:
    ChangeBits() : specOrigin(QV_EndOfContext), specMax(QV_EndOfContext), _size(0) {}
    ChangeBits(QV_Specification origin, QV_Specification max) { initialize(origin, max); }

    // Bits for the ids origin+1 .. max, all clear.
    void initialize(QV_Specification origin, QV_Specification max);

    // The bit of field `id`: id - 1 - specOrigin (it may lie outside the vector).
    int bitOf(QV_Specification id) const { return (int)id - 1 - (int)specOrigin; }
    // Marks field `id` changed; nothing when its bit is outside the vector.
    void set(QV_Specification id);
    void reset(QV_Specification id);
    bool isSet(QV_Specification id) const;
    void resetAll() { _changebits.resetAll(); }
    void setAll() { _changebits.setAll(); }
    bool isEmpty() const { return _changebits.isEmpty(); }
    int size() const { return _size; }
    const BitVector& bits() const { return _changebits; }

    QV_Specification specOrigin;
    QV_Specification specMax;

private:
    BitVector _changebits;
    int _size;
};

#endif
