/*
 * Tracks which specification ids have changed, with one bit each in a set sized from a range of
 * ids.
 */
#include "config/ChangeBits.h"

void ChangeBits::initialize(QV_Specification origin, QV_Specification max) {
    specOrigin = origin;
    specMax = max;
    // Origin 100 and max 104 give 4 bits; a max below origin gives none.
    _size = (int)max - (int)origin;
    if (_size < 0) _size = 0;
    _changebits.resize(0);  // every bit starts clear
    _changebits.resize(_size);
}

void ChangeBits::set(QV_Specification id) { _changebits.set(bitOf(id)); }

void ChangeBits::reset(QV_Specification id) { _changebits.reset(bitOf(id)); }

bool ChangeBits::isSet(QV_Specification id) const { return _changebits.test(bitOf(id)); }
