/*
 * Holds the sizes and connectivities of a five-dimensional shape and derives node and midplane
 * counts from them. The counts go through size, which gives 0 for a dimension the vector lacks, so
 * an incomplete shape counts as no nodes. parseDimension stands apart from the class and reads a
 * four-part text into plain integers.
 */
#include "job/Shape5D.h"

#include <cctype>
#include <climits>
#include <string>

Shape5D::Shape5D() {
    for (int d = 0; d < DIMENSIONS; d++) _sizes.insert(0);
    for (int d = 0; d < CONNECTED_DIMENSIONS; d++) _connectivity.insert(HXC_MESH);
}

// The vector is padded first because the assignments need entries to exist; a fifth size already
// there keeps its value.
void Shape5D::setABCD(int a, int b, int c, int d) {
    while (_sizes.size() < DIMENSIONS) _sizes.insert(0);
    _sizes[0] = a;
    _sizes[1] = b;
    _sizes[2] = c;
    _sizes[3] = d;
}

void Shape5D::setConnABCD(hxc_connectivity_t a, hxc_connectivity_t b, hxc_connectivity_t c, hxc_connectivity_t d) {
    while (_connectivity.size() < CONNECTED_DIMENSIONS) _connectivity.insert(HXC_MESH);
    _connectivity[0] = a;
    _connectivity[1] = b;
    _connectivity[2] = c;
    _connectivity[3] = d;
}

int Shape5D::size(int dimension) const {
    Vector<int>& sizes = const_cast<Vector<int>&>(_sizes);
    return dimension >= 0 && dimension < sizes.size() ? sizes[dimension] : 0;
}

hxc_connectivity_t Shape5D::connectivity(int dimension) const {
    Vector<int>& conn = const_cast<Vector<int>&>(_connectivity);
    return dimension >= 0 && dimension < conn.size() && dimension < CONNECTED_DIMENSIONS
               ? (hxc_connectivity_t)conn[dimension]
               : HXC_MESH;
}

const int Shape5D::MIDPLANE_EXTENT[DIMENSIONS] = {4, 4, 4, 4, 2};

long long Shape5D::getNodeCount() const {
    long long count = 1;
    for (int d = 0; d < DIMENSIONS; d++) count *= size(d) > 0 ? size(d) : 0;
    return count;
}

// Rounds up to whole midplanes: with an extent of 4, a size of 5 gives (5 + 3) / 4 = 2.
int Shape5D::getMidplaneSize(int dimension) const {
    if (dimension < 0 || dimension >= DIMENSIONS) return 0;
    int extent = MIDPLANE_EXTENT[dimension];
    return size(dimension) > 0 ? (size(dimension) + extent - 1) / extent : 0;
}

// A shape with no nodes is neither small nor large.
bool Shape5D::isSmall() const {
    long long count = getNodeCount();
    return count > 0 && count < MIDPLANE_NODES;
}

bool Shape5D::isLarge() const { return getNodeCount() >= MIDPLANE_NODES; }

#define QV_FIELDS_CLASS Shape5D
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/Shape5DFields.h"
#include "sdo/FieldTableDefinition.h"

// Returns 0 for text such as "4x4 X 2x1", with blanks allowed around each number, and -1 for a
// sign, a missing part or trailing text. dims is written only on success.
int parseDimension(const string& text, int dims[4]) {
    std::string s = text.c_str();
    int read[4];
    size_t i = 0;
    for (int d = 0; d < 4; d++) {
        while (i < s.size() && isblank((unsigned char)s[i])) i++;
        size_t start = i;
        long long value = 0;
        for (; i < s.size() && isdigit((unsigned char)s[i]); i++) {
            value = value * 10 + (s[i] - '0');
            // Tested after each digit, so value cannot overflow however long the run of digits is.
            if (value > INT_MAX) return -1;
        }
        if (i == start) return -1;
        read[d] = (int)value;
        while (i < s.size() && isblank((unsigned char)s[i])) i++;
        if (d < 3) {
            if (i == s.size() || (s[i] != 'x' && s[i] != 'X')) return -1;
            i++;
        }
    }
    if (i != s.size()) return -1;
    for (int d = 0; d < 4; d++) dims[d] = read[d];
    return 0;
}
