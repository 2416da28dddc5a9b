// The tree a hierarchical communique travels: the destinations are indexed
// in the order they were added; the node at `index` with stride `stride`
// passes the message on to index + i * stride for i = 1 to the fan-out
// (those below the count), each with stride * fan-out. A stride of 0 passes
// it on to nobody. The root sends to destination 0 with stride 0 and to
// destinations 1 to the fan-out with the fan-out as their stride, so every
// destination is in exactly one of those subtrees.
#ifndef QV_FWORK_HIERARCHICAL_TREE_H
#define QV_FWORK_HIERARCHICAL_TREE_H

#include <utility>
#include <vector>

namespace HierarchicalTree {

// A node and the stride of its children.
struct Subtree {
    int index;
    int stride;
};

// The children of `node` among `count` destinations.
inline std::vector<Subtree> children(Subtree node, int fan_out, int count) {
    std::vector<Subtree> out;
    if (node.stride <= 0 || fan_out <= 0) return out;
    // A stride past the count has no children below it: capped, it cannot
    // overflow however deep the tree.
    long long next = (long long)node.stride * fan_out;
    int child_stride = next > count ? count : (int)next;
    for (long long i = 1; i <= fan_out; i++) {
        long long child = node.index + i * node.stride;
        if (child >= count) break;
        out.push_back({(int)child, child_stride});
    }
    return out;
}

// What the root sends to itself: destination 0 alone and the level-one
// destinations.
inline std::vector<Subtree> rootSends(int fan_out, int count) {
    std::vector<Subtree> out;
    if (count <= 0) return out;
    out.push_back({0, 0});
    for (const Subtree& s : children({0, 1}, fan_out, count)) out.push_back(s);
    return out;
}

// The indexes of the subtree of `node`, the node first.
inline void members(Subtree node, int fan_out, int count, std::vector<int>& out) {
    out.push_back(node.index);
    for (const Subtree& child : children(node, fan_out, count)) members(child, fan_out, count, out);
}

// How many levels the subtree of `node` has (1: the node alone). The first
// child has the deepest subtree, its indexes being the smallest.
inline int levels(Subtree node, int fan_out, int count) {
    int depth = 1;
    std::vector<Subtree> below = children(node, fan_out, count);
    while (!below.empty()) {
        depth++;
        below = children(below.front(), fan_out, count);
    }
    return depth;
}

}  // namespace HierarchicalTree

#endif
