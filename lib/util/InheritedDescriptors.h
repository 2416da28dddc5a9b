// A program started as root on what its parent left open (the starter, the
// user proxy) closes every descriptor above 2 before it reads or starts
// anything, so that it neither reads nor passes on what it was not given on
// purpose. Call it at start-up, before any other thread or descriptor.
#ifndef QV_UTIL_INHERITED_DESCRIPTORS_H
#define QV_UTIL_INHERITED_DESCRIPTORS_H

void closeInheritedDescriptors();

#endif
