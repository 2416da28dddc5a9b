// The tag of a checkpoint directory of the checkpoint/restart product: which
// of its two subfolders, "ckpt_0" or "ckpt_1", holds the last complete
// checkpoint, so that the next one goes to the other and never overwrites
// it. The product's checkpoint helper writes the tag, as the decimal number
// of that subfolder on the first line of the file "ckpt_tag" in the
// directory, once a checkpoint is complete (docs/master.md).
#ifndef QV_JOB_STASISNET_CKPT_TAG_H
#define QV_JOB_STASISNET_CKPT_TAG_H

#include "util/String.h"

// The file's name in the checkpoint directory.
extern const char* const STASISNET_CKPT_TAG_FILE;

// The tag of `dir`: the number the file holds; 1 when there is no file or it
// holds no number (no checkpoint yet: the first goes to "ckpt_0").
int getStasisnetCkptTag(string& dir);

#endif
