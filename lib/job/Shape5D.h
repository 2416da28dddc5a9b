// Shape5D: the shape of a supercomputer block: its size in each of the five
// torus dimensions A to E (0 to 4) and the connectivity of A to D
// (hxc_connectivity_t). A member by value of the step variables, whose
// holder's lock guards it. A decoded shape with other counts reads 0 and
// HXC_MESH where a value is missing.
#ifndef QV_JOB_SHAPE5D_H
#define QV_JOB_SHAPE5D_H

#include "job/HXCData.h"
#include "sdo/FieldTable.h"
#include "fwork/Vector.h"

class Shape5D : public Context {
public:
    enum { DIMENSIONS = 5, CONNECTED_DIMENSIONS = 4 };

    Shape5D();  // 0 in every dimension, every connectivity HXC_MESH

    int sub_type() const override { return QV_Shape5DType; }

    // The sizes of A to D; E keeps its own.
    void setABCD(int a, int b, int c, int d);
    void setConnABCD(hxc_connectivity_t a, hxc_connectivity_t b, hxc_connectivity_t c, hxc_connectivity_t d);
    // 0 outside 0..4.
    int size(int dimension) const;
    // HXC_MESH outside 0..3.
    hxc_connectivity_t connectivity(int dimension) const;

    // The sizes are counted in compute nodes. A midplane is
    // MIDPLANE_EXTENT[d] nodes long in dimension d, MIDPLANE_NODES in all.
    static const int MIDPLANE_EXTENT[DIMENSIONS];
    enum { MIDPLANE_NODES = 512 };
    // The product of the five sizes (0 when one is 0).
    long long getNodeCount() const;
    // The size of `dimension` in midplanes, rounded up; 0 outside 0..4.
    int getMidplaneSize(int dimension) const;
    // A small block is part of one midplane (fewer nodes than it holds); a
    // large one spans one midplane or more. A block of no nodes is neither.
    bool isSmall() const;
    bool isLarge() const;

#define QV_FIELDS_FILE "sdo/fields/Shape5DFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// Reads four dimensions "AxBxCxD" (whole numbers 0 or above, "x" in either
// case between them, blanks around each number) into `dims`: 0, or -1 for
// any other text (`dims` then unchanged).
int parseDimension(const string& text, int dims[4]);

#endif
